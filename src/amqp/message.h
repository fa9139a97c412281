#pragma once

#include "amqp/envelope.h"

#include <cstdint>
#include <memory>
#include <string>

// A received message: properties, exchange, routing key and the body
// assembled from the content body frames.
//
// A body that arrives in one frame is not copied: the message then points
// into the receive buffer and is valid only while the callback that receives
// it runs. A body spread over several frames is copied once into a block of
// exactly the announced size. Not copyable.

namespace AMQP {

class Message : public Envelope {
public:
    // Largest body the library accepts from a broker (the broker's own hard
    // limit); a larger announced size is a protocol error before anything is
    // allocated.
    static constexpr uint64_t maxBodySize = UINT64_C(512) * 1024 * 1024;

    Message(std::string exchange, std::string routingKey)
        : Envelope(nullptr, 0), _exchange(std::move(exchange)), _routingKey(std::move(routingKey)) {}
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() override = default;

    const std::string& exchange() const { return _exchange; }
    const std::string& routingKey() const { return _routingKey; }

    // Records the announced body size. Raises std::runtime_error "message is
    // too big for this system" when size_t cannot hold it.
    void setBodySize(uint64_t size);

    // Adds one body frame's bytes; bytes beyond the announced size are
    // dropped. Returns true when the whole body is present.
    bool append(const char* data, uint64_t size);

private:
    std::unique_ptr<char[]> _owned;
    std::string _exchange;
    std::string _routingKey;
    uint64_t _filled = 0;
};

} // namespace AMQP
