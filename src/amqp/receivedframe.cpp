/*
 * Reads one AMQP frame from the front of the received bytes and routes it to the code that handles
 * it. The constructor takes the header off the cursor and records how far it got. process() then
 * picks a decoder by frame type and, for method frames, by the class and method ids that open the
 * payload. Its helpers end either in run(), which decodes and processes, or in unrecognized(),
 * which throws. Every read moves the same cursor, so ids and fields must be taken in wire order.
 */
#include "amqp/receivedframe.h"

#include "amqp/basicframes.h"
#include "amqp/channelframes.h"
#include "amqp/connectionframes.h"
#include "amqp/confirmframes.h"
#include "amqp/contentframes.h"
#include "amqp/exception.h"
#include "amqp/exchangeframes.h"
#include "amqp/queueframes.h"

#include <string>

namespace AMQP {

ReceivedFrame::ReceivedFrame(const Buffer& buffer, uint32_t max) : InBuffer(buffer)
{
    // Too few bytes is not an error: header() stays false and the payload size stays 0, so
    // totalSize() gives 8 here whatever the real length is.
    if (buffer.size() < 7) return;
    _type = nextUint8();
    _channel = nextUint16();
    _payloadSize = nextUint32();
    _header = true;
    // Tested before the payload has to be present, so the header alone is enough to refuse a
    // frame. With max 4096 a payload of 4088 passes and 4089 throws. The sum is 64-bit because
    // 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and pass the limit.
    if (max != 0 && uint64_t(_payloadSize) + 8 > max) throw ProtocolException("frame size exceeded");
    if (buffer.size() < totalSize()) return;
    // A 10-byte payload gives a total of 18: header at 0 to 6, payload at 7 to 16, end octet at
    // 17. The length test above must come first, or this index could lie past the buffer.
    if (static_cast<uint8_t>(buffer.byte(totalSize() - 1)) != 0xCE) {
        throw ProtocolException("invalid end of frame marker");
    }
    _complete = true;
    // Decoders see the payload only, never the end octet or the next frame.
    limit(totalSize() - 1);
}

namespace {

// F is built with the cursor just past any ids that selected it and lives only until its process()
// returns; that result goes up unchanged.
template <typename F>
bool run(ReceivedFrame& received, ConnectionImpl* connection)
{
    F frame(received);
    return frame.process(connection);
}

// Being noreturn lets the bool functions below end in a default without a return value. `what`
// carries its own trailing space: method 99 of class 60 gives "unrecognized basic frame method
// 99".
[[noreturn]] void unrecognized(const char* what, unsigned id)
{
    throw ProtocolException(std::string("unrecognized ") + what + std::to_string(id));
}

bool connectionMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<ConnectionStartFrame>(f, c);
    case 11: return run<ConnectionStartOKFrame>(f, c);
    case 20: return run<ConnectionSecureFrame>(f, c);
    case 21: return run<ConnectionSecureOKFrame>(f, c);
    case 30: return run<ConnectionTuneFrame>(f, c);
    case 31: return run<ConnectionTuneOKFrame>(f, c);
    case 40: return run<ConnectionOpenFrame>(f, c);
    case 41: return run<ConnectionOpenOKFrame>(f, c);
    case 50: return run<ConnectionCloseFrame>(f, c);
    case 51: return run<ConnectionCloseOKFrame>(f, c);
    case 60: return run<ConnectionBlockFrame>(f, c);
    case 61: return run<ConnectionUnblockFrame>(f, c);
    default: unrecognized("connection frame method ", method);
    }
}

bool channelMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<ChannelOpenFrame>(f, c);
    case 11: return run<ChannelOpenOKFrame>(f, c);
    case 20: return run<ChannelFlowFrame>(f, c);
    case 21: return run<ChannelFlowOKFrame>(f, c);
    case 40: return run<ChannelCloseFrame>(f, c);
    case 41: return run<ChannelCloseOKFrame>(f, c);
    default: unrecognized("channel frame method ", method);
    }
}

bool exchangeMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<ExchangeDeclareFrame>(f, c);
    case 11: return run<ExchangeDeclareOKFrame>(f, c);
    case 20: return run<ExchangeDeleteFrame>(f, c);
    case 21: return run<ExchangeDeleteOKFrame>(f, c);
    case 30: return run<ExchangeBindFrame>(f, c);
    case 31: return run<ExchangeBindOKFrame>(f, c);
    case 40: return run<ExchangeUnbindFrame>(f, c);
    // The reply id is 51, not the request's id plus one as in the other pairs of this switch; 41
    // reaches the default and throws.
    case 51: return run<ExchangeUnbindOKFrame>(f, c);
    default: unrecognized("exchange frame method ", method);
    }
}

bool queueMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<QueueDeclareFrame>(f, c);
    case 11: return run<QueueDeclareOKFrame>(f, c);
    case 20: return run<QueueBindFrame>(f, c);
    case 21: return run<QueueBindOKFrame>(f, c);
    case 30: return run<QueuePurgeFrame>(f, c);
    case 31: return run<QueuePurgeOKFrame>(f, c);
    case 40: return run<QueueDeleteFrame>(f, c);
    case 41: return run<QueueDeleteOKFrame>(f, c);
    case 50: return run<QueueUnbindFrame>(f, c);
    case 51: return run<QueueUnbindOKFrame>(f, c);
    default: unrecognized("queue frame method ", method);
    }
}

bool basicMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<BasicQosFrame>(f, c);
    case 11: return run<BasicQosOKFrame>(f, c);
    case 20: return run<BasicConsumeFrame>(f, c);
    case 21: return run<BasicConsumeOKFrame>(f, c);
    case 30: return run<BasicCancelFrame>(f, c);
    case 31: return run<BasicCancelOKFrame>(f, c);
    case 40: return run<BasicPublishFrame>(f, c);
    case 50: return run<BasicReturnFrame>(f, c);
    case 60: return run<BasicDeliverFrame>(f, c);
    case 70: return run<BasicGetFrame>(f, c);
    case 71: return run<BasicGetOKFrame>(f, c);
    case 72: return run<BasicGetEmptyFrame>(f, c);
    case 80: return run<BasicAckFrame>(f, c);
    case 90: return run<BasicRejectFrame>(f, c);
    case 100: return run<BasicRecoverAsyncFrame>(f, c);
    case 110: return run<BasicRecoverFrame>(f, c);
    case 111: return run<BasicRecoverOKFrame>(f, c);
    case 120: return run<BasicNackFrame>(f, c);
    default: unrecognized("basic frame method ", method);
    }
}

bool confirmMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<ConfirmSelectFrame>(f, c);
    case 11: return run<ConfirmSelectOKFrame>(f, c);
    default: unrecognized("confirm frame method ", method);
    }
}

bool transactionMethod(ReceivedFrame& f, ConnectionImpl* c, uint16_t method)
{
    switch (method) {
    case 10: return run<TransactionSelectFrame>(f, c);
    case 11: return run<TransactionSelectOKFrame>(f, c);
    case 20: return run<TransactionCommitFrame>(f, c);
    case 21: return run<TransactionCommitOKFrame>(f, c);
    case 30: return run<TransactionRollbackFrame>(f, c);
    case 31: return run<TransactionRollbackOKFrame>(f, c);
    default: unrecognized("transaction frame method ", method);
    }
}

} // namespace

// Needs complete() to be true: until then the payload limit is not set, and without a header the
// type is still 0, which throws here.
bool ReceivedFrame::process(ConnectionImpl* connection)
{
    switch (_type) {
    case 1: {
        uint16_t classID = nextUint16();
        switch (classID) {
        // The method id is read only inside a known class, so an unknown class throws with the
        // cursor still in front of it.
        case 10: return connectionMethod(*this, connection, nextUint16());
        case 20: return channelMethod(*this, connection, nextUint16());
        case 40: return exchangeMethod(*this, connection, nextUint16());
        case 50: return queueMethod(*this, connection, nextUint16());
        case 60: return basicMethod(*this, connection, nextUint16());
        case 85: return confirmMethod(*this, connection, nextUint16());
        case 90: return transactionMethod(*this, connection, nextUint16());
        default: unrecognized("method frame class ", classID);
        }
    }
    case 2: {
        uint16_t classID = nextUint16();
        if (classID != 60) unrecognized("header frame class ", classID);
        // The class id is already consumed, so this decoder starts at the field after it.
        return run<BasicHeaderFrame>(*this, connection);
    }
    // No id is read here: the decoder starts at the first payload byte.
    case 3: return run<BodyFrame>(*this, connection);
    case 4:
    case 8: return run<HeartbeatFrame>(*this, connection);
    default: unrecognized("frame type ", _type);
    }
}

} // namespace AMQP
