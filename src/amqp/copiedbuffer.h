#pragma once

#include "amqp/outbuffer.h"

#include <cstdint>
#include <memory>

// One frame serialised into a block of its own, for sending later.
//
// The block has exactly the frame's total size; an append beyond it raises
// AMQP::Exception instead of writing past the block. The buffer also keeps
// the frame's synchronous flag. Move-only: moving leaves the source empty.

namespace AMQP {

class Frame;

class CopiedBuffer : public OutBuffer {
public:
    explicit CopiedBuffer(const Frame& frame);
    CopiedBuffer(CopiedBuffer&& other) noexcept;
    CopiedBuffer& operator=(CopiedBuffer&& other) noexcept;
    CopiedBuffer(const CopiedBuffer&) = delete;
    CopiedBuffer& operator=(const CopiedBuffer&) = delete;
    ~CopiedBuffer() override = default;

    void append(const char* data, size_t size) override;

    const char* data() const { return _data.get(); }
    uint64_t size() const { return _size; }
    bool synchronous() const { return _synchronous; }

private:
    uint64_t _capacity;
    std::unique_ptr<char[]> _data;
    uint64_t _size = 0;
    bool _synchronous;
};

} // namespace AMQP
