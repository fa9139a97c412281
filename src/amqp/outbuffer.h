#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The abstract writer through which every frame is encoded.
//
// Every add() is one append(); integers and floating point values are written
// in network byte order (big-endian). Concrete writers are AMQP::CopiedBuffer
// and AMQP::PassthroughBuffer. Thread safety: one thread at a time.

namespace AMQP {

class OutBuffer {
public:
    // Takes `size` bytes.
    virtual void append(const char* data, size_t size) = 0;
    virtual ~OutBuffer() = default;

    void add(const char* data, size_t size) { append(data, size); }
    // The bytes of `text`, without any length.
    void add(std::string_view text) { append(text.data(), text.size()); }
    void add(uint8_t value);
    void add(int8_t value);
    void add(uint16_t value);
    void add(int16_t value);
    void add(uint32_t value);
    void add(int32_t value);
    void add(uint64_t value);
    void add(int64_t value);
    void add(float value);
    void add(double value);
};

} // namespace AMQP
