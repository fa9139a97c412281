#include "json/value.h"

#include "json/function.h"
#include "json/processor.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace Quillmere::JSON {

namespace {

// New libfastjson objects come with one reference; a null result means the
// library could not allocate.
fjson_object* made(fjson_object* object)
{
    if (object == nullptr) throw std::bad_alloc();
    return object;
}

// The library writes a double with 17 significant digits and adds ".0" when
// the text has no point, which also turns 1e+17 into the invalid 1e+17.0.
// This writes the same text, except that an exponent counts as well.
fjson_object* newDouble(double value)
{
    if (!std::isfinite(value)) return made(function::new_double(value));
    char text[40];
    int length = std::snprintf(text, sizeof text - 2, "%.17g", value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text - 2) return made(function::new_double(value));
    if (std::strpbrk(text, ".eE") == nullptr) std::memcpy(text + length, ".0", 3);
    return made(function::new_double_s(value, text));
}

// Holds the processor of one write and the first exception it threw, so that
// no exception crosses the library's frames.
struct Writing {
    Processor* processor;
    std::exception_ptr error;
};

size_t writePiece(void* context, char const* data, size_t size)
{
    auto* writing = static_cast<Writing*>(context);
    if (writing->error) return 0;
    try {
        return writing->processor->process(data, size);
    } catch (...) {
        writing->error = std::current_exception();
        return 0;
    }
}

size_t write(fjson_object* object, int flags, char* buffer, size_t size, Processor& processor)
{
    Writing writing{&processor, nullptr};
    size_t result = function::dump_buffered(object, flags, buffer, size, writePiece, &writing);
    if (writing.error) std::rethrow_exception(writing.error);
    return result;
}

} // namespace

Value::Value(bool value) : Data(made(function::new_boolean(value)), Adopt()) {}

Value::Value(int32_t value) : Data(made(function::new_int(value)), Adopt()) {}

Value::Value(int64_t value) : Data(made(function::new_int64(value)), Adopt()) {}

Value::Value(double value) : Data(newDouble(value), Adopt()) {}

Value::Value(char const* text) : Data(text == nullptr ? nullptr : made(function::new_string(text)), Adopt()) {}

Value::Value(char const* text, size_t size)
{
    if (text == nullptr) return;
    if (size > static_cast<size_t>(INT_MAX)) throw std::runtime_error("JSON string of " + std::to_string(size) + " bytes is too long");
    adopt(made(function::new_string_len(text, static_cast<int>(size))));
}

Value Value::newObject()
{
    Value value;
    value.adopt(made(function::new_object()));
    return value;
}

Value Value::newArray()
{
    Value value;
    value.adopt(made(function::new_array()));
    return value;
}

Value Value::get(char const* name) const
{
    fjson_object* member = nullptr;
    function::object_get_ex(pointer(), name, &member);
    return Value(member);
}

Value Value::element(size_t index) const
{
    if (index > static_cast<size_t>(INT_MAX)) return Value();
    return Value(function::array_get_idx(pointer(), static_cast<int>(index)));
}

bool Value::contains(char const* name) const
{
    switch (type()) {
    case typeObject: return function::object_get_ex(pointer(), name, nullptr);
    case typeArray: {
        size_t length = std::strlen(name);
        size_t count = function::array_length(pointer());
        for (size_t i = 0; i < count; ++i) {
            fjson_object* element = function::array_get_idx(pointer(), static_cast<int>(i));
            if (function::get_type(element) != fjson_type_string) continue;
            if (function::get_string_len(element) == length && std::memcmp(function::get_string(element), name, length) == 0) return true;
        }
        return false;
    }
    default: return false;
    }
}

bool Value::contains(Value const& key) const
{
    switch (type()) {
    case typeObject:
        if (key.isNull()) return false;
        return function::object_get_ex(pointer(), key.isString() ? key.c_str() : key.json(), nullptr);
    case typeArray: {
        size_t count = function::array_length(pointer());
        for (size_t i = 0; i < count; ++i) {
            if (element(i).equals(key)) return true;
        }
        return false;
    }
    default: return false;
    }
}

void Value::members(std::function<void(char const*, Value const&)> const& callback) const
{
    if (!isObject()) return;
    // Our own reference keeps the object alive should the callback drop the
    // last other handle on it.
    Value keep(*this);
    fjson_object_iterator it = function::iter_begin(keep.pointer());
    fjson_object_iterator end = function::iter_end(keep.pointer());
    while (!function::iter_equal(&it, &end)) {
        callback(function::iter_peek_name(&it), Value(function::iter_peek_value(&it)));
        function::iter_next(&it);
    }
}

bool Value::equals(Value const& other) const
{
    if (this == &other || pointer() == other.pointer()) return true;
    Type kind = type();
    if (kind != other.type()) return false;
    switch (kind) {
    case typeNull: return true;
    case typeBoolean: return function::get_boolean(pointer()) == function::get_boolean(other.pointer());
    case typeDouble: return function::get_double(pointer()) == function::get_double(other.pointer());
    case typeInteger: return function::get_int64(pointer()) == function::get_int64(other.pointer());
    case typeString: {
        size_t length = function::get_string_len(pointer());
        return length == function::get_string_len(other.pointer()) &&
               std::memcmp(function::get_string(pointer()), function::get_string(other.pointer()), length) == 0;
    }
    case typeArray: {
        size_t count = size();
        if (count != other.size()) return false;
        for (size_t i = 0; i < count; ++i) {
            if (!element(i).equals(other.element(i))) return false;
        }
        return true;
    }
    case typeObject: {
        if (size() != other.size()) return false;
        bool equal = true;
        members([&](char const* name, Value const& value) {
            fjson_object* found = nullptr;
            if (!function::object_get_ex(other.pointer(), name, &found) || !value.equals(Value(found))) equal = false;
        });
        return equal;
    }
    }
    return false;
}

Value Value::clone(bool deep) const
{
    Value copy;
    switch (type()) {
    case typeNull: break;
    case typeBoolean: copy.adopt(made(function::new_boolean(function::get_boolean(pointer())))); break;
    // The copy keeps the exact text of the original (a parsed 1.50 stays 1.50).
    case typeDouble: copy.adopt(made(function::new_double_s(function::get_double(pointer()), function::to_json_string(pointer())))); break;
    case typeInteger: copy.adopt(made(function::new_int64(function::get_int64(pointer())))); break;
    case typeString:
        copy.adopt(made(function::new_string_len(function::get_string(pointer()), static_cast<int>(function::get_string_len(pointer())))));
        break;
    case typeArray: {
        copy = newArray();
        size_t count = size();
        for (size_t i = 0; i < count; ++i) {
            Value item = deep ? element(i).clone(true) : element(i);
            if (function::array_put_idx(copy.pointer(), static_cast<int>(i), function::get(item.pointer())) != 0) throw std::bad_alloc();
        }
        break;
    }
    case typeObject: {
        copy = newObject();
        members([&](char const* name, Value const& value) { copy.set(name, deep ? value.clone(true) : value); });
        break;
    }
    }
    return copy;
}

char const* Value::json() const { return function::to_json_string(pointer()); }

size_t Value::dumpto(Processor& processor) const
{
    char buffer[1024];
    return write(pointer(), FJSON_TO_STRING_SPACED, buffer, sizeof buffer, processor);
}

size_t Value::dumpto(Processor& processor, char* buffer, size_t size) const
{
    // The library formats a number (up to 26 characters) or a \u escape in
    // the buffer and loses its last character to the terminating NUL when
    // the buffer is not larger than the text and that NUL; 64 bytes always
    // are.
    char fallback[1024];
    if (buffer == nullptr || size < 64) {
        buffer = fallback;
        size = sizeof fallback;
    }
    return write(pointer(), FJSON_TO_STRING_PLAIN, buffer, size, processor);
}

void Value::remove(char const* name) { function::object_del(pointer(), name); }

void Value::append(Data const& value)
{
    if (!isArray()) adopt(made(function::new_array()));
    int index = static_cast<int>(function::array_length(pointer()));
    if (function::array_put_idx(pointer(), index, function::get(value.pointer())) != 0) throw std::bad_alloc();
}

} // namespace Quillmere::JSON
