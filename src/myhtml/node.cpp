/*
 * Reads and edits the parsed tree through handles that hold only a tree pointer and a record
 * pointer. Sibling and child steps pass through two helpers that skip ignored records, and the
 * walk uses the same forward helper. Edits never unlink a record: they set its status, so links
 * stay usable during a walk and the container sees the change when it writes the output.
 */
#include "myhtml/node.h"

#include "myhtml/record.h"
#include "myhtml/tree.h"

#include <cstring>
#include <vector>

namespace Quillmere::MyHTML {

using Internal::Kind;
using Internal::Record;

namespace {

// Starts with the given record itself, so callers pass the candidate and not the node they stand
// on. Null ends the loop, since a null record does not count as ignored.
Record* forward(Record* record)
{
    while (record != nullptr && Internal::isIgnored(record)) record = record->next;
    return record;
}

Record* backward(Record* record)
{
    while (record != nullptr && Internal::isIgnored(record)) record = record->prev;
    return record;
}

} // namespace

Node Node::next() const
{
    return Node(_tree, _record != nullptr ? forward(_record->next) : nullptr);
}

Node Node::prev() const
{
    return Node(_tree, _record != nullptr ? backward(_record->prev) : nullptr);
}

Node Node::firstChild() const
{
    return Node(_tree, _record != nullptr ? forward(_record->first) : nullptr);
}

Node Node::lastChild() const
{
    return Node(_tree, _record != nullptr ? backward(_record->last) : nullptr);
}

Node Node::parent() const
{
    // Not filtered, unlike the sibling and child steps: the parent may be virtual or removed.
    return Node(_tree, _record != nullptr ? _record->parent : nullptr);
}

char const* Node::name() const
{
    return _record != nullptr ? _record->name : nullptr;
}

bool Node::isElement() const
{
    return _record != nullptr && _record->kind == Kind::Element;
}

bool Node::isText() const
{
    return _record != nullptr && _record->kind == Kind::Text;
}

bool Node::isComment() const
{
    return _record != nullptr && _record->kind == Kind::Comment;
}

char const* Node::text() const
{
    return _record != nullptr ? _record->text : nullptr;
}

Status Node::status() const
{
    return _record != nullptr ? _record->status : Status::Untouched;
}

bool Node::isVirtual() const
{
    return Internal::isVirtual(_record);
}

bool Node::isIgnored() const
{
    return Internal::isIgnored(_record);
}

size_t Node::begin() const
{
    return _record != nullptr ? _record->begin : 0;
}

size_t Node::length() const
{
    return _record != nullptr ? _record->length : 0;
}

std::string Node::textContent() const
{
    std::string result;
    if (_record == nullptr) return result;
    size_t size = 0;
    // Records lie in pre-order, so the range up to end is the node and its whole subtree; for a
    // leaf it is one record. The first pass sums the lengths so that the second appends without
    // reallocating.
    for (Record const* at = _record; at < _record->end; ++at) {
        if (at->text != nullptr) size += std::strlen(at->text);
    }
    result.reserve(size);
    for (Record const* at = _record; at < _record->end; ++at) {
        if (at->text != nullptr) result.append(at->text);
    }
    return result;
}

bool Node::setNodeValue(char const* text)
{
    if (_record == nullptr) return false;
    if (text == nullptr) text = "";
    char const* const copy = _tree->state().arena.copy(text, std::strlen(text));
    // Elements and the document keep a null text, which textContent() relies on to pass over them.
    if (_record->kind != Kind::Element && _record->kind != Kind::Document) _record->text = copy;
    _record->status = Status::Changed;
    return true;
}

void Node::remove()
{
    if (_record == nullptr) return;
    // Descendants keep their own status; isIgnored() jumps over them by the record's end. Other
    // handles on this node stay valid and see the removed status.
    _record->status = Status::Removed;
    _record = nullptr;
}

void Node::attributes(std::function<void(char const* name, char const* value)> const& callback) const
{
    if (_record == nullptr) return;
    if (_record->edited != nullptr) {
        // A copy of the list: the callback may edit the node's attributes.
        std::vector<Internal::AttributeEntry const*> const entries = *_record->edited;
        for (auto const* entry : entries) callback(entry->name, entry->value);
        return;
    }
    for (size_t i = 0; i < _record->attributeCount; ++i)
        callback(_record->attributes[i].name, _record->attributes[i].value);
}

void Node::traverse(std::function<bool(Node&)> const& callback) const
{
    Node const child = firstChild();
    if (child.valid()) walk(child, callback);
}

void Node::walk(Node first, std::function<bool(Node&)> const& callback)
{
    if (!first.valid()) return;
    Tree* const tree = first._tree;
    // The records whose children are being walked, outermost first; the walk
    // goes on with the next sibling of the innermost when its children end.
    std::vector<Record*> open;
    // Not passed through forward(), so an ignored first node still reaches the callback.
    Record* current = first._record;
    for (;;) {
        if (current == nullptr) {
            if (open.empty()) return;
            // For <p>a<b>x</b></p>c the stack holds p and b at x; then b's next is null, so p is
            // popped as well and the walk goes on at c.
            current = forward(open.back()->next);
            open.pop_back();
            continue;
        }
        Node handle(tree, current);
        // The handle turns invalid when the callback removes through it; the status check catches
        // removal through a copy.
        if (callback(handle) && handle.valid() && current->status != Status::Removed) {
            if (Record* child = forward(current->first)) {
                open.push_back(current);
                current = child;
                continue;
            }
        }
        current = forward(current->next);
    }
}

} // namespace Quillmere::MyHTML
