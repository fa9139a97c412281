/*
 * Builds lists of shared elements from JSON or from another list, then expands, counts and
 * serialises them. Reading picks one array and passes its entries to Element::create;
 * personalising and modifying ask each source element for its replacement. Null pointers are kept
 * out while a list is built, so the other methods dereference without a check. Expansion gathers
 * answers into numbered slots and hands them on as a new list.
 */
#include "responsive/elements.h"

#include "responsive/context.h"
#include "responsive/element.h"

#include <cstring>
#include <utility>

namespace Quillmere::Responsive {

namespace {

// The array a list is read from, or null.
JSON::Value items(JSON::Value const& json)
{
    // The first array found wins even when it is empty, so an empty "blocks" hides a filled
    // "rows".
    if (json.isArray()) return json;
    JSON::Value blocks = json.get("blocks");
    if (blocks.isArray()) return blocks;
    JSON::Value rows = json.get("rows");
    if (rows.isArray()) return rows;
    return JSON::Value();
}

bool isColumns(JSON::Value const& item)
{
    JSON::Value const type = item.get("type");
    return type.isString() && std::strcmp(type.c_str(), "columns") == 0;
}

} // namespace

Elements::Elements(std::shared_ptr<Context const> const& context, JSON::Value const& json)
{
    JSON::Value const array = items(json);
    size_t const size = array.size();
    _elements.reserve(size);
    bool const nested = context->nested();
    for (size_t index = 0; index < size; ++index) {
        JSON::Value const item = array.element(index);
        // Skipped before the factory sees it, so a columns entry inside a column is never built.
        if (nested && isColumns(item)) continue;
        auto element = Element::create(context, item);
        if (element) _elements.push_back(std::move(element));
    }
}

Elements::Elements(Elements const& source, Karvolin::Data const* data)
{
    _elements.reserve(source._elements.size());
    for (auto const& element : source._elements) {
        auto personal = element->personalize(data);
        if (personal) _elements.push_back(std::move(personal));
    }
}

Elements::Elements(Elements const& source, Modifier& modifier)
{
    _elements.reserve(source._elements.size());
    for (auto const& element : source._elements) {
        auto modified = element->modify(modifier);
        // Null means unchanged here, not removed, so the result is as long as the source.
        _elements.push_back(modified ? std::move(modified) : element);
    }
}

Elements::Elements(List elements) : _elements(std::move(elements))
{
    // expand() relies on this: an element that delivered null leaves a null slot behind.
    std::erase(_elements, nullptr);
}

Elements::~Elements() = default;

void Elements::expand(Resources* resources, std::function<void(Elements&&)> const& callback) const
{
    if (_elements.empty()) {
        callback(Elements());
        return;
    }

    // Shared by the callbacks of all elements; the last delivery hands the
    // slots on, in document order.
    struct Expansion {
        Expansion(size_t size, std::function<void(Elements&&)> const& callback)
            : slots(size), delivered(size, false), pending(size), callback(callback)
        {
        }
        List slots;
        std::vector<bool> delivered;
        size_t pending;
        std::function<void(Elements&&)> callback;
    };
    // pending starts at the full count, so elements that answer at once, while the loop still
    // runs, cannot complete the list early. With three elements answering in the order 2, 0, 1,
    // pending goes 3, 2, 1, 0 and the slots still read 0, 1, 2.
    auto const expansion = std::make_shared<Expansion>(_elements.size(), callback);

    // The source list may go while loads are outstanding: hold its elements
    // here, not through `this`.
    List const source = _elements;
    for (size_t index = 0; index < source.size(); ++index) {
        source[index]->expand(resources, [expansion, index](std::shared_ptr<Element const>&& element) {
            // Counting a second answer would lower pending again and complete the list while
            // another element is still loading.
            if (expansion->delivered[index]) return;
            expansion->delivered[index] = true;
            expansion->slots[index] = std::move(element);
            if (--expansion->pending != 0) return;
            Elements list(std::move(expansion->slots));
            // Taken out first: the callback may drop the last reference to
            // the shared state (through the element that called us).
            auto const done = std::move(expansion->callback);
            done(std::move(list));
        });
    }
}

size_t Elements::count() const
{
    size_t total = 0;
    for (auto const& element : _elements) {
        total += 1;
        element->eachColumn([&total](Elements const& column) { total += column.size(); });
    }
    return total;
}

size_t Elements::count(char const* type) const
{
    size_t total = 0;
    for (auto const& element : _elements) {
        if (std::strcmp(element->type(), type) == 0) total += 1;
        // Recurses with the same type, whereas count() adds only each column's size.
        element->eachColumn([&total, type](Elements const& column) { total += column.count(type); });
    }
    return total;
}

JSON::Value Elements::json() const
{
    JSON::Value result;
    for (auto const& element : _elements) result.append(element->json());
    return result;
}

} // namespace Quillmere::Responsive
