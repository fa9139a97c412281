#include "css/cascade.h"

#include "css/base.h"
#include "css/nodes.h"

#include <algorithm>

namespace Quillmere::CSS::Internal {

namespace {

// True when `offered` with `weight` loses to the entry's declaration.
bool loses(Declaration const& held, uint32_t heldWeight, Declaration const& offered, uint32_t weight)
{
    if (held.important() != offered.important()) return held.important();
    return weight < heldWeight;
}

} // namespace

std::vector<Cascade::Entry>::iterator Cascade::find(std::string_view name)
{
    return std::lower_bound(_entries.begin(), _entries.end(), name,
                            [](Entry const& entry, std::string_view key) { return entry.name < key; });
}

void Cascade::flatten(Declarations const& declarations, std::vector<Offer>& out)
{
    for (auto const& [name, declaration] : declarations.map()) out.push_back({name, Base::of(name), &declaration});
}

void Cascade::offer(Offer const& offer, uint32_t weight)
{
    std::string_view name = offer.name;
    std::string_view base = offer.base;
    Declaration const* declaration = offer.declaration;
    auto slot = find(name);
    bool held = slot != _entries.end() && slot->name == name;
    if (held && loses(*slot->declaration, slot->weight, *declaration, weight)) return;
    if (!base.empty()) {
        auto shorthand = find(base);
        if (shorthand != _entries.end() && shorthand->name == base
            && loses(*shorthand->declaration, shorthand->weight, *declaration, weight)) {
            return;
        }
    }
    if (held) {
        slot->weight = weight;
        slot->declaration = declaration;
    } else {
        _entries.insert(slot, Entry{name, weight, declaration});
    }
}

void Cascade::apply(Declarations const& declarations, uint32_t weight)
{
    for (auto const& [name, declaration] : declarations.map()) offer({name, Base::of(name), &declaration}, weight);
}

void Cascade::apply(std::span<Offer const> offers, uint32_t weight)
{
    for (auto const& each : offers) offer(each, weight);
}

void Cascade::write(xmlNode* node, std::string& buffer)
{
    if (_entries.empty()) return;
    // The entries end up pointing into `own` below: they never outlive it.
    struct Forget {
        std::vector<Entry>& entries;
        ~Forget() { entries.clear(); }
    } forget{_entries};
    std::string_view text;
    if (!attribute(node, "style", buffer, text)) text = {};
    Declarations own;
    if (!text.empty()) {
        if (!_scanner) _scanner = std::make_unique<Scanner>(nullptr);
        own.append(*_scanner, text.data(), text.size());
    }

    for (auto const& [name, declaration] : own.map()) {
        auto slot = find(name);
        bool held = slot != _entries.end() && slot->name == name;
        if (held && slot->declaration->important() && !declaration.important()) continue;
        if (name == "padding" || name == "margin") {
            std::erase_if(_entries, [&](Entry const& entry) {
                return Base::of(entry.name) == name && (declaration.important() || !entry.declaration->important());
            });
            slot = find(name);
        }
        if (held) {
            slot->weight = 0;
            slot->declaration = &declaration;
        } else {
            _entries.insert(slot, Entry{name, 0, &declaration});
        }
    }

    buffer.clear();
    for (auto const& entry : _entries) {
        buffer += entry.name;
        buffer += ':';
        buffer += entry.declaration->value();
        if (entry.declaration->important()) buffer += "!important";
        buffer += ';';
    }
    XML::setProp(node, reinterpret_cast<xmlChar const*>("style"), reinterpret_cast<xmlChar const*>(buffer.c_str()));
}

} // namespace Quillmere::CSS::Internal
