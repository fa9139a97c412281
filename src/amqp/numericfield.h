#pragma once

#include "amqp/field.h"

#include <cstdint>

// Numeric field kinds: the integers of 8 to 64 bits, signed and unsigned, the
// 64-bit time stamp, and single and double precision floating point. All are
// encoded in network byte order. Plain values, intentionally copyable.
//
// Type octets, as RabbitMQ and the clients that follow it read them: 'b'
// signed 8, 'B' unsigned 8, 's' signed 16 (ShortIntField), 'u' unsigned 16,
// 'I' signed 32, 'i' unsigned 32, 'l' signed 64 (LongLongField), 'T' time
// stamp, 'f' float, 'd' double. Two octets of this library that RabbitMQ
// does not know stay readable: 'U' signed 16 (Int16Field) and 'L' signed 64
// (Int64Field). UInt64Field also writes 'l', which RabbitMQ and this library
// read as signed: values above 2^63 - 1 come back negative. Write headers
// that other clients read with the RabbitMQ kinds.

namespace AMQP {

template <typename T, char F>
class NumericField final : public Field {
public:
    NumericField() : _value(0) {}
    NumericField(T value) : _value(value) {}
    // Decodes one value. Raises AMQP::ProtocolException when it runs past the end.
    explicit NumericField(InBuffer& buffer);
    NumericField(const NumericField&) = default;
    NumericField& operator=(const NumericField&) = default;
    NumericField& operator=(T value)
    {
        _value = value;
        return *this;
    }
    ~NumericField() override = default;

    T value() const { return _value; }

    std::unique_ptr<Field> clone() const override;
    size_t size() const override { return sizeof(T); }
    void fill(OutBuffer& buffer) const override;
    char typeID() const override { return F; }
    void output(std::ostream& stream) const override;

    operator uint8_t() const override;
    operator uint16_t() const override;
    operator uint32_t() const override;
    operator uint64_t() const override;
    operator int8_t() const override;
    operator int16_t() const override;
    operator int32_t() const override;
    operator int64_t() const override;
    operator float() const override { return static_cast<float>(_value); }
    operator double() const override { return static_cast<double>(_value); }

    bool isInteger() const override { return F != 'f' && F != 'd'; }

private:
    T _value;
};

using Int8Field = NumericField<int8_t, 'b'>;
using UInt8Field = NumericField<uint8_t, 'B'>;
using Int16Field = NumericField<int16_t, 'U'>;
using UInt16Field = NumericField<uint16_t, 'u'>;
using Int32Field = NumericField<int32_t, 'I'>;
using UInt32Field = NumericField<uint32_t, 'i'>;
using Int64Field = NumericField<int64_t, 'L'>;
using UInt64Field = NumericField<uint64_t, 'l'>;
using ShortIntField = NumericField<int16_t, 's'>;
using LongLongField = NumericField<int64_t, 'l'>;
using TimestampField = NumericField<uint64_t, 'T'>;
using FloatField = NumericField<float, 'f'>;
using DoubleField = NumericField<double, 'd'>;

extern template class NumericField<int8_t, 'b'>;
extern template class NumericField<uint8_t, 'B'>;
extern template class NumericField<int16_t, 'U'>;
extern template class NumericField<uint16_t, 'u'>;
extern template class NumericField<int32_t, 'I'>;
extern template class NumericField<uint32_t, 'i'>;
extern template class NumericField<int64_t, 'L'>;
extern template class NumericField<uint64_t, 'l'>;
extern template class NumericField<int16_t, 's'>;
extern template class NumericField<int64_t, 'l'>;
extern template class NumericField<uint64_t, 'T'>;
extern template class NumericField<float, 'f'>;
extern template class NumericField<double, 'd'>;

} // namespace AMQP
