#pragma once

#include "json/pointer.h"
#include "json/value.h"

#include <cstddef>
#include <utility>
#include <vector>

// A JSON Patch (RFC 6902): a list of operations that Value::apply runs in
// order on a document, all or nothing.
//
// The operations, as Value's editing operations carry them out:
// - add: puts the value at the path: a member of an object (replacing one of
//   that name), an element inserted into an array at an index from 0 to
//   its size, or appended at "-"; the empty path replaces the whole
//   document. The parent must exist.
// - remove: removes the member or element at the path, which must exist.
// - replace: replaces the member or element at the path, which must exist.
// - move: removes the value at `from` and adds it at the path; `from` must
//   exist and must not contain the path.
// - copy: adds a deep copy of the value at `from` at the path.
// - test: the value at the path must equal the operation's value (numbers
//   by their value, so 1 equals 1.0; strings, arrays and objects by
//   content).
// An operation that cannot apply fails the whole patch, and the document is
// left as it was. The values of a patch are copied into the document, never
// shared with it, so a patch can be applied again.
//
// Thread safety: a patch is not changed by applying it; several threads may
// read one whose values they do not share with anything else (values are
// not synchronised). Intentionally copyable (copies share their values).

namespace Quillmere::JSON {

class Patch {
public:
    enum class Kind : int { add = 0, remove = 1, replace = 2, move = 3, copy = 4, test = 5 };

    struct Operation {
        Kind kind = Kind::test;
        Pointer path;
        // The source of move and copy.
        Pointer from;
        // The value of add, replace and test.
        Value value;
    };

    // No operations.
    Patch() = default;

    // Reads a patch document: an array of objects with the members "op"
    // (one of "add", "remove", "replace", "move", "copy", "test"), "path",
    // "from" (move and copy) and "value" (add, replace and test; it may be
    // null but must be there); other members are ignored. Throws
    // std::runtime_error "Invalid JSON patch: " followed by what is wrong
    // and where. The operations share the document's values.
    explicit Patch(Value const& document);

    virtual ~Patch() = default;
    Patch(Patch const&) = default;
    Patch(Patch&&) noexcept = default;
    Patch& operator=(Patch const&) = default;
    Patch& operator=(Patch&&) noexcept = default;

    // Adds an operation at the end.
    void append(Operation operation) { _operations.push_back(std::move(operation)); }

    std::vector<Operation> const& operations() const { return _operations; }
    size_t size() const { return _operations.size(); }

    // The name of a kind as a patch document writes it ("add", ...).
    static char const* name(Kind kind);

private:
    std::vector<Operation> _operations;
};

} // namespace Quillmere::JSON
