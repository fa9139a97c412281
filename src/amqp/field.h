#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

// A typed value of an AMQP field table or field array.
//
// Every kind knows its one-octet type code, its encoded size (without the
// type octet), how to write itself and how to print a readable form. Values
// convert to plain numbers and strings; a kind that does not hold such a
// value converts to 0, an empty string, a null pointer, or the shared empty
// array or table. Kinds: NumericField (integers, time stamp, float, double),
// StringField (short and long strings, byte arrays), DecimalField,
// BooleanSet, VoidField, Array and Table. Type octets are read as RabbitMQ
// reads them (its AMQP 0-9-1 errata): 's' is a signed 16-bit integer, 'l' a
// signed 64-bit integer, 'x' a byte array, floats are big-endian.
//
// Fields are plain values owned by whoever holds them; tables and arrays own
// their fields through std::unique_ptr and store clones of what they are given.
// Thread safety: one thread at a time; the shared empty values are made once
// and never changed.

namespace AMQP {

class Array;
class InBuffer;
class OutBuffer;
class Table;

class Field {
public:
    virtual ~Field() = default;

    // A new, owned, deep copy.
    virtual std::unique_ptr<Field> clone() const = 0;

    // Encoded size in bytes, without the type octet.
    virtual size_t size() const = 0;

    // Appends the encoded value, without the type octet.
    virtual void fill(OutBuffer& buffer) const = 0;

    // The type octet.
    virtual char typeID() const = 0;

    // Writes a readable form such as "numeric(5)" or "string(abc)".
    virtual void output(std::ostream& stream) const = 0;

    virtual operator const std::string&() const;
    virtual operator const char*() const { return nullptr; }
    virtual operator uint8_t() const { return 0; }
    virtual operator uint16_t() const { return 0; }
    virtual operator uint32_t() const { return 0; }
    virtual operator uint64_t() const { return 0; }
    virtual operator int8_t() const { return 0; }
    virtual operator int16_t() const { return 0; }
    virtual operator int32_t() const { return 0; }
    virtual operator int64_t() const { return 0; }
    virtual operator float() const { return 0; }
    virtual operator double() const { return 0; }
    virtual operator const Array&() const;
    virtual operator const Table&() const;

    virtual bool isInteger() const { return false; }
    virtual bool isDecimal() const { return false; }
    virtual bool isArray() const { return false; }
    virtual bool isTable() const { return false; }
    virtual bool isBoolean() const { return false; }
    virtual bool isString() const { return false; }
    virtual bool isVoid() const { return false; }

    // Reads a type octet and the value of that kind: 't' BooleanSet, 'b'
    // Int8Field, 'B' UInt8Field, 's' ShortIntField, 'U' Int16Field, 'u'
    // UInt16Field, 'I' Int32Field, 'i' UInt32Field, 'l' LongLongField, 'L'
    // Int64Field, 'T' TimestampField, 'f' FloatField, 'd' DoubleField, 'D'
    // DecimalField, 'S' LongString, 'x' ByteArray, 'A' Array, 'F' Table, 'V'
    // VoidField. Returns an empty pointer when the octet names no known kind
    // (only the octet is then consumed). Raises AMQP::ProtocolException when
    // the value runs past the cursor's end.
    static std::unique_ptr<Field> decode(InBuffer& buffer);

    // The shared empty short string that lookups of missing keys return.
    static const Field& empty();
};

std::ostream& operator<<(std::ostream& stream, const Field& field);

} // namespace AMQP
