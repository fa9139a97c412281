/*
 * Decodes, encodes, prints and converts the numeric field template, whose member bodies are
 * compiled here for a fixed list of type and octet pairs. Building a field from an InBuffer goes
 * through read(), which picks the reader by the value type, and fill() picks the matching
 * OutBuffer overload the same way. The integer conversion operators share convert(), so the rules
 * for values that do not fit are kept in one place.
 */
#include "amqp/numericfield.h"

#include "amqp/inbuffer.h"
#include "amqp/outbuffer.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace AMQP {

namespace {

template <typename T>
T read(InBuffer& buffer)
{
    // The choice is made at compile time, and only the matching branch is compiled for a given T.
    // The last branch takes whatever type is left, so a new value type without a line of its own
    // would be read as a double.
    if constexpr (std::is_same_v<T, int8_t>) return buffer.nextInt8();
    else if constexpr (std::is_same_v<T, uint8_t>) return buffer.nextUint8();
    else if constexpr (std::is_same_v<T, int16_t>) return buffer.nextInt16();
    else if constexpr (std::is_same_v<T, uint16_t>) return buffer.nextUint16();
    else if constexpr (std::is_same_v<T, int32_t>) return buffer.nextInt32();
    else if constexpr (std::is_same_v<T, uint32_t>) return buffer.nextUint32();
    else if constexpr (std::is_same_v<T, int64_t>) return buffer.nextInt64();
    else if constexpr (std::is_same_v<T, uint64_t>) return buffer.nextUint64();
    else if constexpr (std::is_same_v<T, float>) return buffer.nextFloat();
    else return buffer.nextDouble();
}

// Integers are cut to the target width; floating values are truncated toward
// zero and saturate at the target's limits (NaN gives 0), so that no
// conversion is undefined.
template <typename To, typename From>
To convert(From value)
{
    if constexpr (std::is_floating_point_v<From>) {
        // NaN compares false with everything, so it would pass both range checks below and reach
        // the cast.
        if (std::isnan(value)) return 0;
        if (value <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
        // The comparison has to include equality: the largest int64_t, 2^63 - 1, rounds up to 2^63
        // as a float or double, and 2^63 itself no longer fits. Converting to uint8_t, 300.7 gives
        // 255 and -3.5 gives 0.
        if (value >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
        return static_cast<To>(value);
    } else {
        // Keeps the low bits: an int32_t of 300 becomes 44 as uint8_t, and -1 becomes 255.
        return static_cast<To>(value);
    }
}

} // namespace

template <typename T, char F>
NumericField<T, F>::NumericField(InBuffer& buffer) : _value(read<T>(buffer)) {}

template <typename T, char F>
std::unique_ptr<Field> NumericField<T, F>::clone() const
{
    return std::make_unique<NumericField>(*this);
}

template <typename T, char F>
void NumericField<T, F>::fill(OutBuffer& buffer) const
{
    buffer.add(_value);
}

template <typename T, char F>
void NumericField<T, F>::output(std::ostream& stream) const
{
    stream << "numeric(";
    // An 8-bit value is printed as the character with that code, so 65 gives "numeric(A)".
    if constexpr (sizeof(T) == 1) stream << static_cast<char>(_value);
    else stream << _value;
    stream << ")";
}

template <typename T, char F> NumericField<T, F>::operator uint8_t() const { return convert<uint8_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator uint16_t() const { return convert<uint16_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator uint32_t() const { return convert<uint32_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator uint64_t() const { return convert<uint64_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator int8_t() const { return convert<int8_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator int16_t() const { return convert<int16_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator int32_t() const { return convert<int32_t>(_value); }
template <typename T, char F> NumericField<T, F>::operator int64_t() const { return convert<int64_t>(_value); }

// This list has to match the extern template declarations in the header, which stop other files
// from compiling the members themselves; a pair declared there but absent here fails at link time.
template class NumericField<int8_t, 'b'>;
template class NumericField<uint8_t, 'B'>;
template class NumericField<int16_t, 'U'>;
template class NumericField<uint16_t, 'u'>;
template class NumericField<int32_t, 'I'>;
template class NumericField<uint32_t, 'i'>;
template class NumericField<int64_t, 'L'>;
template class NumericField<uint64_t, 'l'>;
template class NumericField<int16_t, 's'>;
template class NumericField<int64_t, 'l'>;
template class NumericField<uint64_t, 'T'>;
template class NumericField<float, 'f'>;
template class NumericField<double, 'd'>;

} // namespace AMQP
