/*
 * Holds one counted reference to a JSON object and converts what it refers to into C++ values.
 * Copying takes a further reference, moving hands the existing one over, and the destructor gives
 * it back. The conversions switch on type(), so each JSON type has its own rule for becoming a
 * number, a truth value or text.
 */
#include "json/data.h"

#include "json/function.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace Quillmere::JSON {

Data::Data(fjson_object* object) : _object(function::get(object)) {}

Data::Data(Data const& that) : _object(function::get(that._object)) {}

Data& Data::operator=(Data const& that)
{
    // Take the new reference first: `that` may be held only through this.
    fjson_object* object = function::get(that._object);
    function::put(_object);
    _object = object;
    return *this;
}

Data& Data::operator=(Data&& that) noexcept
{
    // Moving onto itself would otherwise give the reference back and leave this null.
    if (this != &that) {
        function::put(_object);
        _object = that._object;
        that._object = nullptr;
    }
    return *this;
}

Data::~Data() { function::put(_object); }

// Takes over the caller's reference without adding one, unlike the constructor from a pointer.
void Data::adopt(fjson_object* object)
{
    function::put(_object);
    _object = object;
}

Data::Type Data::type() const { return static_cast<Type>(function::get_type(_object)); }

Data::operator bool() const
{
    switch (type()) {
    case typeBoolean: return function::get_boolean(_object);
    // Even "0" is true here, though numeric() makes it 0.
    case typeString: return true;
    default: return numeric() != 0;
    }
}

Data::operator double() const
{
    switch (type()) {
    case typeBoolean: return function::get_boolean(_object) ? 1.0 : 0.0;
    case typeDouble: return function::get_double(_object);
    case typeInteger: return static_cast<double>(function::get_int64(_object));
    case typeString: return std::strtod(function::get_string(_object), nullptr);
    default: return 0.0;
    }
}

int64_t Data::numeric() const
{
    switch (type()) {
    case typeBoolean: return function::get_boolean(_object) ? 1 : 0;
    case typeDouble: {
        double value = std::trunc(function::get_double(_object));
        // Must come before the cast: NaN fails both range tests below, and converting it to an
        // integer is undefined.
        if (std::isnan(value)) return 0;
        // 2^63 is exact as a double; everything from there on is out of range.
        if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        // Strictly less, because -2^63 itself fits in int64_t.
        if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(value);
    }
    case typeInteger: return function::get_int64(_object);
    case typeString: {
        // Never cut to the low 32 bits: "4294967297" must not come out as 1.
        long value = std::strtol(function::get_string(_object), nullptr, 10);
        // Strings are held to the 32-bit range, so "4294967297" gives 2147483647, while a JSON
        // integer of that value comes back whole.
        if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        return value;
    }
    default: return 0;
    }
}

// Callers must expect a null pointer for a JSON null; values other than strings come back as their
// JSON text.
char const* Data::c_str() const
{
    switch (type()) {
    case typeNull: return nullptr;
    case typeString: return function::get_string(_object);
    default: return function::to_json_string(_object);
    }
}

size_t Data::size() const
{
    switch (type()) {
    case typeNull: return 0;
    case typeObject: return function::object_length(_object);
    case typeArray: return function::array_length(_object);
    case typeString: return function::get_string_len(_object);
    default: return function::size(_object);
    }
}

void Data::set(char const* name, Data const& value)
{
    // Anything but an object is replaced by a new, empty one, losing the old value here. The
    // allocation is tested before adopt(), so a throw leaves this unchanged.
    if (!isObject()) {
        fjson_object* object = function::new_object();
        if (object == nullptr) throw std::bad_alloc();
        adopt(object);
    }
    // The added member gets a reference of its own, so `value` keeps the one it holds.
    function::object_add(_object, name, function::get(value._object));
}

} // namespace Quillmere::JSON
