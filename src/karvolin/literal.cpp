/*
 * Turns the literals of a template into calls on a back end. The caller picks the wanted form by
 * choosing one of the five conversions, and the literal answers through a callback of the
 * Generator: integerValue, doubleValue, stringValue or the pointer call for its kind. Truth values
 * travel through integerValue as 0 or 1. The pointer forms pass the node itself, not a converted
 * value.
 */
#include "karvolin/literal.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "karvolin/generator.h"

namespace Karvolin::Internal {

void LiteralBoolean::toInteger(Generator* generator) const
{
    generator->integerValue(_value ? 1 : 0);
}

void LiteralBoolean::toDouble(Generator* generator) const
{
    generator->doubleValue(_value ? 1.0 : 0.0);
}

void LiteralBoolean::toBoolean(Generator* generator) const
{
    generator->integerValue(_value ? 1 : 0);
}

void LiteralBoolean::toString(Generator* generator) const
{
    generator->stringValue(emptyText());
}

void LiteralBoolean::toPointer(Generator* generator) const
{
    generator->pointerBoolean(this);
}

void LiteralInteger::toInteger(Generator* generator) const
{
    generator->integerValue(_value);
}

void LiteralInteger::toDouble(Generator* generator) const
{
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    generator->doubleValue(static_cast<double>(_value));
}

void LiteralInteger::toBoolean(Generator* generator) const
{
    generator->integerValue(_value != 0 ? 1 : 0);
}

void LiteralInteger::toString(Generator* generator) const
{
    generator->stringValue(*_text);
}

void LiteralInteger::toPointer(Generator* generator) const
{
    generator->pointerInteger(this);
}

void LiteralDouble::toInteger(Generator* generator) const
{
    // Converting a double outside the integer range is undefined in C++, and
    // a literal such as 1.0e400 is infinite: such values saturate instead.
    constexpr double limit = 9223372036854775808.0; // 2^63
    std::int64_t value = 0;
    // NaN must be tested first, since it fails both range comparisons and would reach the cast.
    // The bounds differ because 2^63 itself does not fit while -2^63 does. So 1.0e400 gives the
    // maximum, and -2.7 is cast to -2.
    if (std::isnan(_value)) value = 0;
    else if (_value >= limit) value = std::numeric_limits<std::int64_t>::max();
    else if (_value < -limit) value = std::numeric_limits<std::int64_t>::min();
    else value = static_cast<std::int64_t>(_value);
    generator->integerValue(value);
}

void LiteralDouble::toDouble(Generator* generator) const
{
    generator->doubleValue(_value);
}

void LiteralDouble::toBoolean(Generator* generator) const
{
    // Negative zero equals 0.0 and so counts as false.
    generator->integerValue(_value == 0.0 ? 0 : 1);
}

void LiteralDouble::toString(Generator* generator) const
{
    generator->stringValue(*_text);
}

void LiteralDouble::toPointer(Generator* generator) const
{
    generator->pointerDouble(this);
}

void LiteralString::toInteger(Generator* generator) const
{
    // strtoll saturates on overflow and stops at the first non-digit (and at
    // a NUL byte inside the text).
    std::int64_t const value = std::strtoll(_text->c_str(), nullptr, 10);
    // If the generator rejects the number with a runtime_error, 0 is offered instead; an exception
    // from that second call reaches the caller.
    try {
        generator->integerValue(value);
    } catch (std::runtime_error const&) {
        generator->integerValue(0);
    }
}

void LiteralString::toDouble(Generator* generator) const
{
    // The longest numeric prefix counts: "1.5kg" gives 1.5, and text without a number gives 0.0.
    double const value = std::strtod(_text->c_str(), nullptr);
    try {
        generator->doubleValue(value);
    } catch (std::runtime_error const&) {
        generator->doubleValue(0.0);
    }
}

void LiteralString::toBoolean(Generator* generator) const
{
    // Only the length matters, so the string "0" is true although toInteger() reads it as 0.
    generator->integerValue(_text->empty() ? 0 : 1);
}

void LiteralString::toString(Generator* generator) const
{
    generator->stringValue(*_text);
}

void LiteralString::toPointer(Generator* generator) const
{
    generator->pointerString(this);
}

} // namespace Karvolin::Internal
