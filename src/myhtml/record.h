#pragma once

#include "myhtml/arena.h"
#include "myhtml/status.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The editor's own view of a parsed tree, shared by Tree, Node, Attribute and
// Container and seen by nobody else.
//
// Every node of the parser's tree becomes one Record, in document order
// (pre-order) in one array, so that a subtree is the range [record, end) and
// every walk is a loop instead of a recursion. The parser's strings (names,
// texts, attribute values) stay in the arena and are pointed to; edits never
// change them but add new strings and lists beside them, so every text that
// was ever handed out stays readable until the tree goes.

namespace Quillmere::MyHTML::Internal {

enum class Kind : uint8_t { Document, Element, Text, Comment };

// One attribute: its name and value, NUL-terminated, both owned by the arena.
struct AttributeEntry {
    char const* name;
    char const* value;
};

struct Record {
    Kind kind = Kind::Document;
    Status status = Status::Untouched;
    bool rawText = false;        // an element whose text children are written unescaped
    // An element of HTML's namespace (not of svg or math).
    bool html = false;
    char const* name = "";       // tag name, "-text" or "_comment"
    char const* text = nullptr;  // the current text of a text or comment node
    size_t begin = 0;            // the node's bytes in the source: start tag,
    size_t length = 0;           // whole comment or run of text; 0: none
    Record* parent = nullptr;
    Record* first = nullptr;
    Record* last = nullptr;
    Record* next = nullptr;
    Record* prev = nullptr;
    Record* end = nullptr;       // one past the last record of the subtree
    AttributeEntry const* attributes = nullptr; // as parsed
    size_t attributeCount = 0;
    std::vector<AttributeEntry const*>* edited = nullptr; // the list after the first edit
};

// Everything a Tree owns besides the parser's settings.
struct TreeState {
    Arena arena;
    char const* source = nullptr;
    size_t size = 0;
    std::unique_ptr<Record[]> records;
    size_t count = 0;
    Record* root = nullptr;      // the fragment's html root, or the document
    std::deque<AttributeEntry> added;
    std::deque<std::vector<AttributeEntry const*>> lists;
};

// True for a record without bytes of its own, or one that was removed.
inline bool isVirtual(Record const* record)
{
    return record != nullptr && (record->status == Status::Removed || record->length == 0);
}

// True for a removed record, and for one without bytes of its own whose
// children are all ignored: the walk and the navigation pass over it.
inline bool isIgnored(Record const* record)
{
    if (record == nullptr) return false;
    if (record->status == Status::Removed) return true;
    if (record->length > 0) return false;
    // Not ignored as soon as a positioned record is reached through records
    // that are not removed.
    for (Record const* at = record + 1; at < record->end;) {
        if (at->status == Status::Removed) {
            at = at->end;
            continue;
        }
        if (at->length > 0) return false;
        ++at;
    }
    return true;
}

} // namespace Quillmere::MyHTML::Internal
