#pragma once

#include <cstddef>
#include <cstdint>

struct fjson_object;

// A counted reference to one libfastjson object, the base of every JSON value.
//
// A null pointer stands for JSON null. Copying a Data takes one more
// reference on the same object, so JSON data is shared, never copied: a
// member set through one handle is seen through every handle on the same
// object (deep copies are made with Value::clone). Moving hands the reference
// over and leaves the source null.
//
// Thread safety: reference counts are libfastjson's plain counters. A value
// and everything it shares belong to one thread at a time.

namespace Quillmere::JSON {

class Data {
public:
    // Type codes, as libfastjson numbers them.
    enum Type { typeNull = 0, typeBoolean = 1, typeDouble = 2, typeInteger = 3, typeObject = 4, typeArray = 5, typeString = 6 };

    // JSON null.
    Data() = default;
    Data(std::nullptr_t) {}

    // Shares `object`: takes one reference of its own (null gives JSON null).
    explicit Data(fjson_object* object);

    Data(Data const& that);
    Data(Data&& that) noexcept : _object(that._object) { that._object = nullptr; }
    Data& operator=(Data const& that);
    Data& operator=(Data&& that) noexcept;
    virtual ~Data();

    // The libfastjson object, lent (null for JSON null), for the calls of
    // Quillmere::JSON::function.
    fjson_object* pointer() const { return _object; }

    // The type code.
    Type type() const;
    bool isNull() const { return _object == nullptr; }
    bool isBoolean() const { return type() == typeBoolean; }
    bool isDouble() const { return type() == typeDouble; }
    bool isInteger() const { return type() == typeInteger; }
    bool isObject() const { return type() == typeObject; }
    bool isArray() const { return type() == typeArray; }
    bool isString() const { return type() == typeString; }

    // The truth rule: a boolean is itself, a string is true whatever it holds
    // (even empty), anything else is true when numeric() is not 0; so null,
    // objects and arrays are false.
    explicit operator bool() const;

    // A boolean gives 1 or 0, a double itself, an integer its value, a string
    // what strtod reads from it, anything else 0.
    explicit operator double() const;

    // The integer view: a boolean gives 0 or 1; a double is truncated toward
    // zero (NaN gives 0, values beyond the 64-bit range give its nearest
    // end); an integer is itself; a string is read as a decimal number in the
    // manner of strtol (0 when it holds none) and kept within the 32-bit int
    // range, a number beyond it giving the nearest end; anything else gives 0.
    int64_t numeric() const;

    // Null gives a null pointer, a string its text, any other value its JSON
    // text in the spaced form. The text belongs to the libfastjson object and
    // is valid until the next text request on it, or until it changes or goes.
    char const* c_str() const;

    // Null 0; an object its member count; an array its element count; a
    // string its length in bytes; a boolean or number the length of its JSON
    // text.
    size_t size() const;

    // Sets member `name` to share `value`'s object (a null value stores a JSON
    // null member), replacing a member of that name in place or adding it at
    // the end. When this is no object, this handle first drops its reference
    // and becomes a new empty object (the old value is lost to it).
    // REQUIRES: name is not null; value does not contain this object (a
    // cycle would never be freed and could not be written).
    void set(char const* name, Data const& value);

protected:
    struct Adopt {};
    // Takes over the caller's reference to `object`.
    Data(fjson_object* object, Adopt) : _object(object) {}

    // Drops the current reference and takes over the caller's reference to
    // `object`.
    void adopt(fjson_object* object);

private:
    fjson_object* _object = nullptr;
};

} // namespace Quillmere::JSON
