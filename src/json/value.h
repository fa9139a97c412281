#pragma once

#include "json/data.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// A JSON value: a small handle on a libfastjson object, held by counted
// reference, with the reading and editing operations of the program.
//
// Handles are cheap to copy and share the object they point to: copying or
// assigning costs one reference count, a member or element lookup lends the
// element and takes one reference on it, and set() shares what it stores. A
// value reached through a lookup is the one inside its container: editing it
// edits the container. Lookups of missing members or elements, or on values
// of the wrong type, never fail: they yield null.
//
// Thread safety: none; a value and everything it shares belong to one thread
// at a time. Intentionally copyable (copies share).

namespace Quillmere::JSON {

class Patch;
class Pointer;
class Processor;

class Value : public Data {
public:
    // JSON null.
    Value() = default;
    Value(std::nullptr_t) {}

    // Shares `object` (a lent libfastjson object, for example from
    // function::object_get_ex); null gives JSON null.
    explicit Value(fjson_object* object) : Data(object) {}

    // Shares the object of another handle.
    Value(Data const& data) : Data(data) {}
    Value(Data&& data) noexcept : Data(std::move(data)) {}
    Value(Value const&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(Value const&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value() override = default;

    // New scalars. Every constructor that makes a libfastjson object throws
    // std::bad_alloc when the library cannot allocate it.
    explicit Value(bool value);
    explicit Value(int32_t value);
    explicit Value(int64_t value);
    // Written with 17 significant digits, as the library writes doubles, and
    // always as a valid JSON number (1e17 is written 1e+17, not 1e+17.0).
    explicit Value(double value);
    // A string of the NUL-terminated text; a null text gives JSON null.
    explicit Value(char const* text);
    // A string of `size` bytes, which may hold NUL bytes; a null text gives
    // JSON null. Throws std::runtime_error for a text longer than the
    // library's int range.
    Value(char const* text, size_t size);
    explicit Value(std::string const& text) : Value(text.data(), text.size()) {}

    // New empty containers.
    static Value newObject();
    static Value newArray();

    // The member of that name (case-sensitive), sharing it; null when this is
    // no object or has no such member. REQUIRES: name is not null.
    Value get(char const* name) const;
    Value operator[](char const* name) const { return get(name); }

    // The element at `index` of an array, sharing it; null for anything else
    // or an index past the end.
    Value element(size_t index) const;
    Value operator[](int index) const { return index < 0 ? Value() : element(static_cast<size_t>(index)); }

    // For an object: whether it has a member of that name (also when that
    // member holds null). For an array: whether an element is the string
    // `name`. Anything else contains nothing. REQUIRES: name is not null.
    bool contains(char const* name) const;

    // For an object: whether it has a member named by `key` taken as text (a
    // string's content, any other value's JSON text; null is never
    // contained). For an array: whether an element equals `key`. Anything
    // else contains nothing.
    bool contains(Value const& key) const;

    // Calls `callback` once per member of an object, in the object's order,
    // with the name and a value sharing the member. Does nothing for anything
    // else. REQUIRES: the callback adds or removes no member of this object.
    void members(std::function<void(char const*, Value const&)> const& callback) const;

    // Deep comparison: the same type (the integer 1 differs from the double
    // 1.0), equal scalars, arrays equal element by element, objects with the
    // same member names holding equal values in any order.
    bool equals(Value const& other) const;

    // A new value of the same type and content. Arrays and objects are new
    // containers whose elements are cloned too when `deep`, or shared with
    // this value when not.
    Value clone(bool deep) const;

    // The JSON text of any value in the spaced form ("null" for null); valid
    // like the text of c_str().
    char const* json() const;

    // Writes the spaced JSON text to `processor` in pieces of at most 1024
    // bytes. Returns the sum of the processor's results. An exception thrown
    // by the processor stops the writing and is passed on.
    size_t dumpto(Processor& processor) const;

    // Writes the compact JSON text (no blanks) through the caller's buffer.
    // A buffer of fewer than 64 bytes (or none) is replaced by one of 1024
    // bytes: the library cuts off a number or escape that it formats into a
    // buffer too small for it.
    size_t dumpto(Processor& processor, char* buffer, size_t size) const;

    // Removes member `name` of an object; nothing for anything else.
    void remove(char const* name);

    // Appends `value` (shared) to an array. When this is no array, this
    // handle first drops its reference and becomes a new empty array.
    void append(Data const& value);

    using Data::set;

    // Locations addressed by JSON Pointers (pointer.h) and the operations of
    // JSON Patch (patch.h, RFC 6902). An editing operation that cannot apply
    // changes nothing and answers false. The operations that may replace
    // the whole value (an empty path) make this handle share the new value;
    // other handles keep the old one.

    // The value at the pointer in `document`, shared. Throws
    // std::runtime_error "Input document did not match with JSON pointer"
    // when the document has no such location.
    Value(Value const& document, Pointer const& pointer);

    // The value at the pointer, shared; null when there is none.
    Value get(Pointer const& pointer) const;

    // Stores `value` (shared) at the pointer and makes every container the
    // path lacks: a token that is an index or "-" calls for an array, any
    // other for an object, and an entry of the wrong kind on the way (this
    // value included) is replaced by a new empty container. "-" appends; an
    // index past an array's end fills the gap with nulls, up to
    // maximumGap of them. False, changing nothing, for an empty pointer, a
    // token that can be no member name, or a larger gap.
    // REQUIRES: value does not contain this value.
    bool set(Pointer const& pointer, Value const& value);

    // The most nulls set() puts before an index past an array's end.
    static constexpr int maximumGap = 1024;

    // add, remove, replace, move, copy and test of patch.h, one at a time.
    // add and replace share `value`, copy stores a deep copy.
    // REQUIRES (add, replace): value does not contain this value.
    bool add(Pointer const& pointer, Value const& value);
    bool remove(Pointer const& pointer) const;
    bool replace(Pointer const& pointer, Value const& value);
    bool move(Pointer const& from, Pointer const& to);
    bool copy(Pointer const& from, Pointer const& to);
    bool test(Pointer const& pointer, Value const& value) const;

    // Runs the operations of the patch in order, each on the document as
    // the ones before left it. When one cannot apply, the document is left
    // unchanged and std::runtime_error tells which ("JSON patch operation 2
    // (remove /a/b) failed"). The patch's values are copied in, not shared.
    // The document is tried on a deep copy first: applying costs a copy of
    // the document.
    void apply(Patch const& patch);
};

} // namespace Quillmere::JSON
