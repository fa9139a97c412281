#include "amqp/field.h"

#include "amqp/array.h"
#include "amqp/booleanset.h"
#include "amqp/decimalfield.h"
#include "amqp/exception.h"
#include "amqp/inbuffer.h"
#include "amqp/numericfield.h"
#include "amqp/outbuffer.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"
#include "amqp/voidfield.h"

namespace AMQP {

namespace {

const std::string& emptyString()
{
    static const std::string value;
    return value;
}

std::unique_ptr<Field> create(uint8_t type, InBuffer& buffer)
{
    switch (type) {
    case 't': return std::make_unique<BooleanSet>(buffer);
    case 'b': return std::make_unique<Int8Field>(buffer);
    case 'B': return std::make_unique<UInt8Field>(buffer);
    case 's': return std::make_unique<ShortIntField>(buffer);
    case 'U': return std::make_unique<Int16Field>(buffer);
    case 'u': return std::make_unique<UInt16Field>(buffer);
    case 'I': return std::make_unique<Int32Field>(buffer);
    case 'i': return std::make_unique<UInt32Field>(buffer);
    case 'l': return std::make_unique<LongLongField>(buffer);
    case 'L': return std::make_unique<Int64Field>(buffer);
    case 'T': return std::make_unique<TimestampField>(buffer);
    case 'f': return std::make_unique<FloatField>(buffer);
    case 'd': return std::make_unique<DoubleField>(buffer);
    case 'D': return std::make_unique<DecimalField>(buffer);
    case 'S': return std::make_unique<LongString>(buffer);
    case 'x': return std::make_unique<ByteArray>(buffer);
    case 'A': return std::make_unique<Array>(buffer);
    case 'F': return std::make_unique<Table>(buffer);
    case 'V': return std::make_unique<VoidField>();
    default: return nullptr;
    }
}

// Whether a decoded value left something out somewhere inside it.
bool leftOut(const Field& field)
{
    if (field.typeID() == 'F') return static_cast<const Table&>(field).incomplete();
    if (field.typeID() == 'A') return static_cast<const Array&>(field).incomplete();
    return false;
}

// Reads the entries of a table (`keyed`) or an array from `inner`, the
// cursor over exactly its bytes, and hands each key (empty for an array) and
// value to `keep`. Returns whether something was left out: a table or array
// nested too deeply is passed over by its byte count and the entries after
// it are read; after a type octet no decoder knows (whose value's length is
// unknown) or an entry cut short or garbled, the rest is left out. The
// enclosing byte count still says where the next value outside begins.
template <typename Keep>
bool readEntries(InBuffer& inner, bool keyed, Keep keep)
{
    bool incomplete = false;
    try {
        while (inner.available() > 0) {
            std::string key;
            if (keyed) key = ShortString(inner).value();
            uint8_t type = inner.nextUint8();
            // Before the nested value is decoded, so that hostile nesting
            // never deepens the stack beyond the limit.
            if ((type == 'A' || type == 'F') && inner.depth() >= Array::maxDepth) {
                inner.nextData(inner.nextUint32());
                incomplete = true;
                continue;
            }
            std::unique_ptr<Field> field = create(type, inner);
            if (!field) return true;
            if (leftOut(*field)) incomplete = true;
            keep(std::move(key), std::move(field));
        }
    } catch (const ProtocolException&) {
        return true;
    }
    return incomplete;
}

// What a table or array stores for `field`: a clone, except that a short
// string becomes a long string, since inside a table 's' is read as a
// signed 16-bit integer.
std::unique_ptr<Field> stored(const Field& field)
{
    if (field.typeID() == 's' && field.isString()) {
        return std::make_unique<LongString>(static_cast<const std::string&>(field));
    }
    return field.clone();
}

} // namespace

Field::operator const std::string&() const { return emptyString(); }

Field::operator const Array&() const
{
    static const Array value;
    return value;
}

Field::operator const Table&() const
{
    static const Table value;
    return value;
}

const Field& Field::empty()
{
    static const ShortString value;
    return value;
}

std::ostream& operator<<(std::ostream& stream, const Field& field)
{
    field.output(stream);
    return stream;
}

std::unique_ptr<Field> Field::decode(InBuffer& buffer)
{
    uint8_t type = buffer.nextUint8();
    return create(type, buffer);
}

// ---- Array ----

Array::Array(InBuffer& buffer)
{
    uint32_t size = buffer.nextUint32();
    ByteBuffer bytes(buffer.nextData(size), size);
    InBuffer inner(bytes, buffer.depth() + 1);
    // Reached only through decode() on a cursor that deep: tables and arrays
    // pass over what is nested deeper before they decode it.
    if (buffer.depth() >= maxDepth) {
        _incomplete = true;
        return;
    }
    _incomplete = readEntries(inner, false, [this](std::string, std::unique_ptr<Field> field) {
        _fields.push_back(std::move(field));
    });
}

Array::Array(const Array& other) : _incomplete(other._incomplete)
{
    _fields.reserve(other._fields.size());
    for (const auto& field : other._fields) _fields.push_back(field->clone());
}

Array& Array::operator=(const Array& other)
{
    if (this != &other) *this = Array(other);
    return *this;
}

void Array::push_back(const Field& field) { _fields.push_back(stored(field)); }

const Field& Array::get(uint8_t index) const
{
    if (index >= _fields.size()) return Field::empty();
    return *_fields[index];
}

size_t Array::size() const
{
    size_t total = 4;
    for (const auto& field : _fields) total += 1 + field->size();
    return total;
}

void Array::fill(OutBuffer& buffer) const
{
    buffer.add(static_cast<uint32_t>(size() - 4));
    for (const auto& field : _fields) {
        buffer.add(static_cast<uint8_t>(field->typeID()));
        field->fill(buffer);
    }
}

void Array::output(std::ostream& stream) const
{
    stream << "array(";
    bool first = true;
    for (const auto& field : _fields) {
        if (!first) stream << ",";
        first = false;
        field->output(stream);
    }
    stream << ")";
}

// ---- Table ----

Table::Table(InBuffer& buffer)
{
    uint32_t size = buffer.nextUint32();
    ByteBuffer bytes(buffer.nextData(size), size);
    InBuffer inner(bytes, buffer.depth() + 1);
    // As for arrays.
    if (buffer.depth() >= Array::maxDepth) {
        _incomplete = true;
        return;
    }
    _incomplete = readEntries(inner, true, [this](std::string key, std::unique_ptr<Field> field) {
        _fields[std::move(key)] = std::move(field);
    });
}

Table::Table(const Table& other) : _incomplete(other._incomplete)
{
    for (const auto& [key, field] : other._fields) _fields.emplace(key, field->clone());
}

Table& Table::operator=(const Table& other)
{
    if (this != &other) *this = Table(other);
    return *this;
}

Table& Table::set(const std::string& key, const Field& field)
{
    if (key.size() > ShortString::maximum()) throw Exception("field table key longer than 255 bytes");
    _fields[key] = stored(field);
    return *this;
}

const Field& Table::get(const std::string& key) const
{
    auto it = _fields.find(key);
    return it == _fields.end() ? Field::empty() : *it->second;
}

std::vector<std::string> Table::keys() const
{
    std::vector<std::string> result;
    result.reserve(_fields.size());
    for (const auto& entry : _fields) result.push_back(entry.first);
    return result;
}

size_t Table::size() const
{
    size_t total = 4;
    for (const auto& [key, field] : _fields) total += 1 + key.size() + 1 + field->size();
    return total;
}

void Table::fill(OutBuffer& buffer) const
{
    buffer.add(static_cast<uint32_t>(size() - 4));
    for (const auto& [key, field] : _fields) {
        buffer.add(static_cast<uint8_t>(key.size()));
        buffer.add(key);
        buffer.add(static_cast<uint8_t>(field->typeID()));
        field->fill(buffer);
    }
}

void Table::output(std::ostream& stream) const
{
    stream << "table(";
    bool first = true;
    for (const auto& [key, field] : _fields) {
        if (!first) stream << ",";
        first = false;
        stream << key << ":";
        field->output(stream);
    }
    stream << ")";
}

// ---- FieldProxy ----

template <typename T, typename I>
FieldProxy<T, I>& FieldProxy<T, I>::operator=(bool value)
{
    _source->set(_index, BooleanSet(value));
    return *this;
}

template <typename T, typename I>
FieldProxy<T, I>& FieldProxy<T, I>::operator=(const char* value)
{
    return operator=(std::string(value));
}

template <typename T, typename I>
FieldProxy<T, I>& FieldProxy<T, I>::operator=(const std::string& value)
{
    _source->set(_index, LongString(value));
    return *this;
}

template <typename T, typename I>
FieldProxy<T, I>& FieldProxy<T, I>::operator=(const Table& value)
{
    _source->set(_index, value);
    return *this;
}

template <typename T, typename I>
FieldProxy<T, I>& FieldProxy<T, I>::operator=(int32_t value)
{
    _source->set(_index, Int32Field(value));
    return *this;
}

template <typename T, typename I>
FieldProxy<T, I>& FieldProxy<T, I>::operator=(const Field& value)
{
    _source->set(_index, value);
    return *this;
}

template <typename T, typename I>
FieldProxy<T, I>::operator const Field&() const
{
    return _source->get(_index);
}

template class FieldProxy<Table, std::string>;

} // namespace AMQP
