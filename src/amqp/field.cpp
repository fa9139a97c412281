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

// Cursor over exactly `size` bytes of `buffer`, one nesting level deeper.
// Refuses to nest beyond the limit, so a hostile table cannot exhaust the stack.
const char* nested(InBuffer& buffer, uint32_t& size)
{
    if (buffer.depth() >= Array::maxDepth) throw ProtocolException("field table nested too deeply");
    size = buffer.nextUint32();
    return buffer.nextData(size);
}

std::unique_ptr<Field> create(uint8_t type, InBuffer& buffer)
{
    switch (type) {
    case 't': return std::make_unique<BooleanSet>(buffer);
    case 'b': return std::make_unique<Int8Field>(buffer);
    case 'B': return std::make_unique<UInt8Field>(buffer);
    case 'U': return std::make_unique<Int16Field>(buffer);
    case 'u': return std::make_unique<UInt16Field>(buffer);
    case 'I': return std::make_unique<Int32Field>(buffer);
    case 'i': return std::make_unique<UInt32Field>(buffer);
    case 'L': return std::make_unique<Int64Field>(buffer);
    case 'l': return std::make_unique<UInt64Field>(buffer);
    case 'T': return std::make_unique<TimestampField>(buffer);
    case 'f': return std::make_unique<FloatField>(buffer);
    case 'd': return std::make_unique<DoubleField>(buffer);
    case 'D': return std::make_unique<DecimalField>(buffer);
    case 's': return std::make_unique<ShortString>(buffer);
    case 'S': return std::make_unique<LongString>(buffer);
    case 'A': return std::make_unique<Array>(buffer);
    case 'F': return std::make_unique<Table>(buffer);
    case 'V': return std::make_unique<VoidField>();
    default: return nullptr;
    }
}

// Inside a table or array an unknown type octet is an error: its value's
// length is unknown, so nothing after it can be read reliably.
std::unique_ptr<Field> createKnown(InBuffer& buffer)
{
    uint8_t type = buffer.nextUint8();
    auto field = create(type, buffer);
    if (!field) throw ProtocolException("unrecognized field type " + std::to_string(type));
    return field;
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
    uint32_t size = 0;
    const char* data = nested(buffer, size);
    ByteBuffer bytes(data, size);
    InBuffer inner(bytes, buffer.depth() + 1);
    while (inner.available() > 0) _fields.push_back(createKnown(inner));
}

Array::Array(const Array& other)
{
    _fields.reserve(other._fields.size());
    for (const auto& field : other._fields) _fields.push_back(field->clone());
}

Array& Array::operator=(const Array& other)
{
    if (this != &other) *this = Array(other);
    return *this;
}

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
    uint32_t size = 0;
    const char* data = nested(buffer, size);
    ByteBuffer bytes(data, size);
    InBuffer inner(bytes, buffer.depth() + 1);
    while (inner.available() > 0) {
        ShortString key(inner);
        _fields[key.value()] = createKnown(inner);
    }
}

Table::Table(const Table& other)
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
    _fields[key] = field.clone();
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
