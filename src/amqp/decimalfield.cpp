/*
 * Decodes, encodes and prints a decimal kept as an integer and its number of places, with the
 * places first on the wire.
 */
#include "amqp/decimalfield.h"

#include "amqp/inbuffer.h"
#include "amqp/outbuffer.h"

#include <cmath>

namespace AMQP {

DecimalField::DecimalField(InBuffer& buffer)
{
    _places = buffer.nextUint8();
    _number = buffer.nextUint32();
}

// Places 2 and number 1234 give 12.34.
double DecimalField::value() const { return _number / std::pow(10.0, _places); }

void DecimalField::fill(OutBuffer& buffer) const
{
    buffer.add(_places);
    buffer.add(_number);
}

void DecimalField::output(std::ostream& stream) const { stream << "decimal(" << value() << ")"; }

} // namespace AMQP
