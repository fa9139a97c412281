/*
 * Writes content frames and the protocol header, and routes received content to the receiver of
 * its channel. Header and body frames look up the channel in the ConnectionImpl, then its
 * DeferredReceiver, and return false when either is absent. Where a base class has a fill(), it
 * runs first, so the bytes come out in wire order.
 */
#include "amqp/contentframes.h"

#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"
#include "amqp/deferredreceiver.h"
#include "amqp/exception.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"

namespace AMQP {

void HeaderFrame::fill(OutBuffer& buffer) const
{
    ExtFrame::fill(buffer);
    buffer.add(classID());
}

// The 10 bytes are weight (2) and body size (8); HeaderFrame adds 2 for the class id, so 20 bytes
// of properties give a payload of 32.
BasicHeaderFrame::BasicHeaderFrame(uint16_t channel, const MetaData& metaData, uint64_t bodySize)
    : HeaderFrame(channel, uint64_t(metaData.size()) + 10), _bodySize(bodySize), _metaData(&metaData) {}

BasicHeaderFrame::BasicHeaderFrame(ReceivedFrame& frame) : HeaderFrame(frame), _metaData(&_received)
{
    // The frame itself is sound (its size and end octet were checked): only
    // this message is lost, not the connection and the deliveries after it.
    try {
        // A failed read leaves the fields after it at their defaults, so _received stays empty.
        _weight = frame.nextUint16();
        _bodySize = frame.nextUint64();
        // Moved in: the table is built once, by decoding.
        _received = MetaData(frame);
    } catch (const ProtocolException& error) {
        _problem = error.what();
    }
}

void BasicHeaderFrame::fill(OutBuffer& buffer) const
{
    HeaderFrame::fill(buffer);
    buffer.add(_weight);
    buffer.add(_bodySize);
    _metaData->fill(buffer);
}

bool BasicHeaderFrame::process(ConnectionImpl* connection)
{
    // The local shared_ptr keeps the channel alive while the receiver runs, even if a callback
    // removes it from the connection.
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    DeferredReceiver* receiver = channel->receiver();
    if (receiver == nullptr) return false;
    receiver->process(*this);
    return true;
}

BodyFrame::BodyFrame(ReceivedFrame& frame) : ExtFrame(frame), _payload(frame.nextData(frame.payloadSize())) {}

void BodyFrame::fill(OutBuffer& buffer) const
{
    ExtFrame::fill(buffer);
    buffer.add(_payload, payloadSize());
}

bool BodyFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    DeferredReceiver* receiver = channel->receiver();
    if (receiver == nullptr) return false;
    receiver->process(*this);
    return true;
}

bool HeartbeatFrame::process(ConnectionImpl* connection)
{
    connection->reportHeartbeat();
    return true;
}

void ProtocolHeaderFrame::fill(OutBuffer& buffer) const
{
    // Five bytes include the terminating zero of "AMQP"; the three version bytes complete the 8
    // that totalSize() reports.
    buffer.add(_protocol, 5);
    buffer.add(_major);
    buffer.add(_minor);
    buffer.add(_revision);
}

} // namespace AMQP
