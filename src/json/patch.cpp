/*
 * Turns a JSON array into a patch's list of operations, checking them in order and throwing at the
 * first fault, so no Patch is left half read. The constructor finds each "op" in a table of names,
 * which name() searches the other way, by kind. Paths are read by pointer(), and faults within an
 * operation go through invalid(), which puts its zero-based index before the message.
 */
#include "json/patch.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Quillmere::JSON {

namespace {

struct Name {
    char const* text;
    Patch::Kind kind;
};

Name const names[] = {
    {"add", Patch::Kind::add},   {"remove", Patch::Kind::remove}, {"replace", Patch::Kind::replace},
    {"move", Patch::Kind::move}, {"copy", Patch::Kind::copy},     {"test", Patch::Kind::test},
};

[[noreturn]] void invalid(size_t index, std::string const& what)
{
    throw std::runtime_error("Invalid JSON patch: operation " + std::to_string(index) + ": " + what);
}

// The pointer in member `member` of operation `index`.
Pointer pointer(Value const& operation, char const* member, size_t index)
{
    Value const text = operation.get(member);
    // get() gives null for an absent member too, so contains() is what tells a missing member from
    // a null one, which fails below as no string.
    if (!operation.contains(member)) invalid(index, std::string("no \"") + member + "\"");
    if (!text.isString()) invalid(index, std::string("\"") + member + "\" is no string");
    try {
        return Pointer(text.c_str(), text.size());
    } catch (std::runtime_error const& error) {
        invalid(index, std::string("\"") + member + "\": " + error.what());
    }
}

} // namespace

Patch::Patch(Value const& document)
{
    if (!document.isArray()) throw std::runtime_error("Invalid JSON patch: not an array");
    size_t const count = document.size();
    _operations.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        Value const operation = document.element(index);
        if (!operation.isObject()) invalid(index, "not an object");
        Value const op = operation.get("op");
        if (!op.isString()) invalid(index, "no \"op\" text");
        Name const* found = nullptr;
        for (Name const& name : names) {
            // Comparing sizes first keeps memcmp inside the name and rejects a text with a NUL in
            // it: "add", NUL, "x" has 5 bytes, not 3.
            if (op.size() == std::strlen(name.text) && std::memcmp(op.c_str(), name.text, op.size()) == 0) found = &name;
        }
        if (found == nullptr) invalid(index, "unknown op");
        Operation parsed;
        parsed.kind = found->kind;
        parsed.path = pointer(operation, "path", index);
        if (parsed.kind == Kind::move || parsed.kind == Kind::copy) parsed.from = pointer(operation, "from", index);
        if (parsed.kind == Kind::add || parsed.kind == Kind::replace || parsed.kind == Kind::test) {
            if (!operation.contains("value")) invalid(index, "no \"value\"");
            parsed.value = operation.get("value");
        }
        _operations.push_back(std::move(parsed));
    }
}

char const* Patch::name(Kind kind)
{
    for (Name const& name : names) {
        if (name.kind == kind) return name.text;
    }
    // Reached only by a Kind outside the table, such as 6 cast to Kind.
    return "unknown";
}

} // namespace Quillmere::JSON
