/*
 * Looks up, sets and removes one attribute of a tree node. Reads use the parsed array until the
 * first edit, when editable() gives the record a list of entry pointers that replaces it. New
 * entries and their texts live in the tree's state, not in the handle.
 */
#include "myhtml/attribute.h"

#include "myhtml/record.h"
#include "myhtml/tree.h"

#include <cstring>
#include <strings.h>

namespace Quillmere::MyHTML {

using Internal::AttributeEntry;
using Internal::Record;

namespace {

AttributeEntry const* find(Record const* record, char const* name)
{
    if (record == nullptr || name == nullptr) return nullptr;
    // Once the list exists it alone counts, even when empty; falling back to the array would bring
    // removed attributes back.
    if (record->edited != nullptr) {
        for (auto const* entry : *record->edited)
            if (strcasecmp(entry->name, name) == 0) return entry;
        return nullptr;
    }
    for (size_t i = 0; i < record->attributeCount; ++i)
        if (strcasecmp(record->attributes[i].name, name) == 0) return &record->attributes[i];
    return nullptr;
}

// The node's attribute list as an editable list, made on the first edit.
std::vector<AttributeEntry const*>& editable(Internal::TreeState& state, Record* record)
{
    if (record->edited == nullptr) {
        auto& list = state.lists.emplace_back();
        list.reserve(record->attributeCount + 1);
        for (size_t i = 0; i < record->attributeCount; ++i) list.push_back(&record->attributes[i]);
        // The record keeps the list's address, so growing state.lists must not move its elements.
        record->edited = &list;
    }
    return *record->edited;
}

} // namespace

Attribute::Attribute(Node const& node, char const* name) : _node(node), _entry(find(node.record(), name)), _name(name)
{
}

char const* Attribute::value() const
{
    return _entry != nullptr ? _entry->value : nullptr;
}

Attribute& Attribute::operator=(char const* value)
{
    Record* const record = _node.record();
    if (record == nullptr || Internal::isVirtual(record) || record->kind != Internal::Kind::Element) return *this;
    // Looked up again: another handle may have changed the list since.
    AttributeEntry const* const existing = find(record, _name);
    if (existing == nullptr && value == nullptr) return *this;
    Internal::TreeState& state = _node.tree()->state();
    auto& list = editable(state, record);
    // Only the pointer leaves the list. The entry stays, so another handle that found it still
    // reads the old value.
    if (existing != nullptr) std::erase(list, existing);
    record->status = Status::Changed;
    if (value == nullptr) {
        _entry = nullptr;
        return *this;
    }
    auto& entry = state.added.emplace_back();
    // Copied because the caller's `name` need only outlive the handle, while the entry stays with
    // the tree.
    entry.name = state.arena.copy(_name, std::strlen(_name));
    entry.value = state.arena.copy(value, std::strlen(value));
    // Setting b in a, b, c gives a, c, b.
    list.push_back(&entry);
    _entry = &entry;
    return *this;
}

} // namespace Quillmere::MyHTML
