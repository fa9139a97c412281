#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

// Read-only byte sources of the AMQP codec.
//
// AMQP::Buffer is the abstract source; none of its operations checks bounds
// (AMQP::InBuffer does). AMQP::ByteBuffer shows bytes that somebody else
// owns; AMQP::ReducedBuffer shows another buffer without its first bytes.
// Neither owns the bytes it shows: they must outlive the view.
// Thread safety: a buffer is used by one thread at a time.

namespace AMQP {

class Buffer {
public:
    virtual ~Buffer() = default;

    // Number of bytes.
    virtual uint64_t size() const = 0;

    // The byte at `pos`. REQUIRES: pos < size().
    virtual char byte(uint64_t pos) const = 0;

    // Pointer to `size` contiguous bytes from `pos`. REQUIRES: pos + size <= size().
    virtual const char* data(uint64_t pos, uint64_t size) const = 0;

    // Copies `size` bytes from `pos` to `output` and returns `output`.
    // REQUIRES: pos + size <= size().
    virtual void* copy(uint64_t pos, uint64_t size, void* output) const = 0;
};

// A view of bytes owned elsewhere. Move-only: moving leaves the source empty.
class ByteBuffer : public Buffer {
public:
    ByteBuffer(const char* data, uint64_t size) : _data(data), _size(size) {}
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept
        : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        if (this == &other) return *this;
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        return *this;
    }
    ~ByteBuffer() override = default;

    uint64_t size() const override { return _size; }
    char byte(uint64_t pos) const override { return _data[pos]; }
    const char* data(uint64_t pos, uint64_t) const override { return _data + pos; }
    void* copy(uint64_t pos, uint64_t size, void* output) const override
    {
        if (size > 0) std::memcpy(output, _data + pos, size);
        return output;
    }

protected:
    const char* _data;
    uint64_t _size;
};

// Another buffer without its first `skip` bytes. REQUIRES: skip <= other.size();
// the other buffer outlives this view.
class ReducedBuffer : public Buffer {
public:
    ReducedBuffer(const Buffer& other, uint64_t skip) : _other(other), _skip(skip) {}

    uint64_t size() const override { return _other.size() - _skip; }
    char byte(uint64_t pos) const override { return _other.byte(pos + _skip); }
    const char* data(uint64_t pos, uint64_t size) const override { return _other.data(pos + _skip, size); }
    void* copy(uint64_t pos, uint64_t size, void* output) const override
    {
        return _other.copy(pos + _skip, size, output);
    }

private:
    const Buffer& _other;
    uint64_t _skip;
};

} // namespace AMQP
