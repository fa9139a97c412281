#pragma once

#include "amqp/inbuffer.h"

#include <cstdint>

// One incoming frame being read from the received bytes.
//
// The constructor reads and checks the 7-byte header of the frame at the
// start of `buffer`: a payload larger than the maximum frame size allows
// raises ProtocolException "frame size exceeded" as soon as the header is
// there, and a complete frame whose end octet is not 0xCE raises "invalid end
// of frame marker". Once the frame is complete the cursor is bounded by the
// frame's payload: no decoder can read the end octet or the next frame.
// process() dispatches the complete frame by type, class and method.
//
// Memory: reads the caller's bytes in place; they must outlive the object.

namespace AMQP {

class ConnectionImpl;

class ReceivedFrame : public InBuffer {
public:
    // `max` is the maximum frame size (0: no limit).
    ReceivedFrame(const Buffer& buffer, uint32_t max);
    ~ReceivedFrame() override = default;

    // At least the 7 header bytes are present.
    bool header() const { return _header; }
    // The whole frame, end octet included, is present.
    bool complete() const { return _complete; }
    // Payload plus 8.
    uint64_t totalSize() const { return uint64_t(_payloadSize) + 8; }
    uint16_t channel() const { return _channel; }
    uint32_t payloadSize() const { return _payloadSize; }

    // Dispatches a complete frame. Returns false when no receiver was found.
    // Raises ProtocolException for frames the client does not accept.
    bool process(ConnectionImpl* connection);

private:
    uint8_t _type = 0;
    uint16_t _channel = 0;
    uint32_t _payloadSize = 0;
    bool _header = false;
    bool _complete = false;
};

} // namespace AMQP
