/*
 * Writes the leading part that frames share and supplies the fallback process() for kinds that do
 * not handle themselves. Each fill() level calls its base first, so header, ids and arguments come
 * out in wire order.
 */
#include "amqp/frame.h"

#include "amqp/exception.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"

#include <limits>
#include <string>

namespace AMQP {

bool Frame::process(ConnectionImpl*) { throw ProtocolException("unimplemented frame"); }

ExtFrame::ExtFrame(uint16_t channel, uint64_t size) : _channel(channel), _size(static_cast<uint32_t>(size))
{
    // The limit, 4294967287, leaves room for the 8 framing octets within 32 bits. Throwing here
    // discards the size already narrowed above.
    if (size > std::numeric_limits<uint32_t>::max() - headerSize - trailerSize) throw Exception("frame too large");
}

ExtFrame::ExtFrame(const ReceivedFrame& frame) : _channel(frame.channel()), _size(frame.payloadSize()) {}

void ExtFrame::fill(OutBuffer& buffer) const
{
    buffer.add(type());
    buffer.add(_channel);
    buffer.add(_size);
}

bool ExtFrame::process(ConnectionImpl*)
{
    throw ProtocolException("unimplemented frame type " + std::to_string(type()));
}

void MethodFrame::fill(OutBuffer& buffer) const
{
    ExtFrame::fill(buffer);
    // These four octets are already counted in the payload size.
    buffer.add(classID());
    buffer.add(methodID());
}

bool MethodFrame::process(ConnectionImpl*)
{
    throw ProtocolException("unimplemented frame type " + std::to_string(type()) + " class " +
                            std::to_string(classID()) + " method " + std::to_string(methodID()));
}

} // namespace AMQP
