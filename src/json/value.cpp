#include "json/value.h"

#include "json/function.h"
#include "json/patch.h"
#include "json/pointer.h"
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

namespace {

using Part = Pointer::Part;

// The container kind a token calls for when set() builds a path.
Data::Type kindFor(Part const& part)
{
    return part.end() || part.index() >= 0 ? Data::typeArray : Data::typeObject;
}

Value newContainer(Data::Type kind)
{
    return kind == Data::typeArray ? Value::newArray() : Value::newObject();
}

// Whether set() can store at this token of a container of that kind and
// size (0 for a container it makes).
bool storable(Part const& part, Data::Type kind, size_t size)
{
    if (kind == Data::typeObject) return part.named();
    if (part.end()) return true;
    return static_cast<size_t>(part.index()) <= size + Value::maximumGap;
}

// Stores `value` in the container at the token, as set() does: "-"
// appends, an index puts (filling a gap with nulls), a name sets the member.
void store(Value& container, Part const& part, Value const& value)
{
    if (container.isObject()) {
        container.set(part.token().c_str(), value);
        return;
    }
    int const at = part.end() ? static_cast<int>(container.size()) : part.index();
    if (function::array_put_idx(container.pointer(), at, function::get(value.pointer())) != 0) throw std::bad_alloc();
}

// The container that holds the pointer's location: the value reached by
// every part but the last, each of which must exist. Null when there is
// none (or the pointer is empty).
Value parent(Value const& document, Pointer const& pointer)
{
    auto const& parts = pointer.parts();
    if (parts.empty()) return Value();
    Value current = document;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!parts[i].match(current)) return Value();
        current = parts[i].apply(current);
    }
    return current;
}

// The element index of the last part in an array of `size` elements, for
// a location that must exist; -1 when there is no such element.
int existing(Part const& part, size_t size)
{
    int const at = part.index();
    return at >= 0 && static_cast<size_t>(at) < size ? at : -1;
}

// Equality as a patch's test sees it: numbers by value, whatever their
// type; arrays element by element; objects member by member in any order;
// everything else as equals() has it.
bool same(Value const& a, Value const& b)
{
    Data::Type const x = a.type();
    Data::Type const y = b.type();
    if (x == Data::typeInteger && y == Data::typeDouble) return same(b, a);
    if (x == Data::typeDouble && y == Data::typeInteger) {
        // A double equals an integer only when it is that very integer.
        double const number = function::get_double(a.pointer());
        int64_t const integer = function::get_int64(b.pointer());
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!(number >= -limit && number < limit) || std::trunc(number) != number) return false;
        return static_cast<int64_t>(number) == integer;
    }
    if (x != y) return false;
    if (x == Data::typeArray) {
        size_t const count = a.size();
        if (count != b.size()) return false;
        for (size_t i = 0; i < count; ++i) {
            if (!same(a.element(i), b.element(i))) return false;
        }
        return true;
    }
    if (x == Data::typeObject) {
        if (a.size() != b.size()) return false;
        bool equal = true;
        a.members([&](char const* name, Value const& member) {
            if (!equal) return;
            fjson_object* found = nullptr;
            equal = function::object_get_ex(b.pointer(), name, &found) && same(member, Value(found));
        });
        return equal;
    }
    return a.equals(b);
}

// Runs one operation of a patch; false when it cannot apply.
bool run(Value& document, Patch::Operation const& operation)
{
    switch (operation.kind) {
    case Patch::Kind::add: return document.add(operation.path, operation.value.clone(true));
    case Patch::Kind::remove: return document.remove(operation.path);
    case Patch::Kind::replace: return document.replace(operation.path, operation.value.clone(true));
    case Patch::Kind::move: return document.move(operation.from, operation.path);
    case Patch::Kind::copy: return document.copy(operation.from, operation.path);
    case Patch::Kind::test: return document.test(operation.path, operation.value);
    }
    return false;
}

void runAll(Value& document, Patch const& patch)
{
    auto const& operations = patch.operations();
    for (size_t index = 0; index < operations.size(); ++index) {
        Patch::Operation const& operation = operations[index];
        if (run(document, operation)) continue;
        throw std::runtime_error("JSON patch operation " + std::to_string(index) + " (" + Patch::name(operation.kind) +
                                 " " + operation.path.text() + ") failed");
    }
}

} // namespace

Value::Value(Value const& document, Pointer const& pointer) : Data(pointer.apply(document))
{
    if (isNull() && !pointer.match(document)) throw std::runtime_error("Input document did not match with JSON pointer");
}

Value Value::get(Pointer const& pointer) const
{
    return pointer.apply(*this);
}

bool Value::set(Pointer const& pointer, Value const& value)
{
    auto const& parts = pointer.parts();
    if (parts.empty()) return false;
    // First the whole path is checked without changing anything, then it is
    // built: a refused token leaves no half-made containers behind.
    {
        Value current = type() == kindFor(parts[0]) ? *this : Value();
        Data::Type kind = kindFor(parts[0]);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!storable(parts[i], kind, current.size())) return false;
            if (i + 1 == parts.size()) break;
            Data::Type const need = kindFor(parts[i + 1]);
            Value next = current.isNull() ? Value() : parts[i].apply(current);
            current = next.type() == need ? next : Value();
            kind = need;
        }
    }
    if (type() != kindFor(parts[0])) *this = newContainer(kindFor(parts[0]));
    Value current = *this;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Data::Type const need = kindFor(parts[i + 1]);
        Value next = parts[i].match(current) ? parts[i].apply(current) : Value();
        if (next.type() != need) {
            next = newContainer(need);
            store(current, parts[i], next);
        }
        current = next;
    }
    store(current, parts.back(), value);
    return true;
}

bool Value::add(Pointer const& pointer, Value const& value)
{
    if (pointer.empty()) {
        *this = value;
        return true;
    }
    Value container = parent(*this, pointer);
    Part const& last = pointer.parts().back();
    switch (container.type()) {
    case typeObject:
        if (!last.named()) return false;
        container.set(last.token().c_str(), value);
        return true;
    case typeArray: {
        size_t const size = container.size();
        int const at = last.end() ? static_cast<int>(size) : last.index();
        if (at < 0 || static_cast<size_t>(at) > size) return false;
        if (function::array_add_idx(container.pointer(), at, function::get(value.pointer())) != 0) throw std::bad_alloc();
        return true;
    }
    default: return false;
    }
}

bool Value::remove(Pointer const& pointer) const
{
    Value const container = parent(*this, pointer);
    if (container.isNull()) return false;
    Part const& last = pointer.parts().back();
    switch (container.type()) {
    case typeObject:
        if (!last.match(container)) return false;
        function::object_del(container.pointer(), last.token().c_str());
        return true;
    case typeArray: {
        int const at = existing(last, container.size());
        if (at < 0) return false;
        function::array_del_idx(container.pointer(), at);
        return true;
    }
    default: return false;
    }
}

bool Value::replace(Pointer const& pointer, Value const& value)
{
    if (pointer.empty()) {
        *this = value;
        return true;
    }
    Value container = parent(*this, pointer);
    Part const& last = pointer.parts().back();
    switch (container.type()) {
    case typeObject:
        if (!last.match(container)) return false;
        container.set(last.token().c_str(), value);
        return true;
    case typeArray: {
        int const at = existing(last, container.size());
        if (at < 0) return false;
        if (function::array_put_idx(container.pointer(), at, function::get(value.pointer())) != 0) throw std::bad_alloc();
        return true;
    }
    default: return false;
    }
}

bool Value::move(Pointer const& from, Pointer const& to)
{
    if (!from.match(*this)) return false;
    if (from == to) return true;
    // A location cannot move into itself: the value would contain itself.
    if (from.properPrefixOf(to)) return false;
    Value const moving = from.apply(*this);
    if (!remove(from)) return false;
    if (add(to, moving)) return true;
    // The target's parent was missing: the value goes back where it was (a
    // member of an object may come back at another place in the order).
    add(from, moving);
    return false;
}

bool Value::copy(Pointer const& from, Pointer const& to)
{
    if (!from.match(*this)) return false;
    // A deep copy: shared, a copy into the source's own subtree would make
    // the document contain itself.
    return add(to, from.apply(*this).clone(true));
}

bool Value::test(Pointer const& pointer, Value const& value) const
{
    return pointer.match(*this) && same(pointer.apply(*this), value);
}

void Value::apply(Patch const& patch)
{
    Value trial = clone(true);
    runAll(trial, patch);
    runAll(*this, patch);
}

} // namespace Quillmere::JSON
