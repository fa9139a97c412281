#pragma once

#include "filter/result.h"

#include <memory>
#include <string>
#include <vector>

// A sink that collects everything appended to it as a list of pieces, in
// order. Stable runs may be kept by reference instead of copied, so the bytes
// of every stable append must stay valid until the Memory has been read for
// the last time (str() or data()) or merged by data(). Small unstable pieces
// are copied into blocks of at least 512 bytes, so the many short writes of
// header encoding land in few allocations; once 16 KB were collected, a block
// that filled up is followed by one twice its size (up to 1 MB), so a whole
// message takes a few dozen blocks.
//
// Owns its copies. When it is destroyed, its blocks go to a pool of the
// thread (at most 8 MB, blocks of up to 4 MB; large blocks are made in
// steps of 64 KB), from which the next Memory of the thread takes blocks of
// the same sizes: writing one message after another then reuses memory that
// is already mapped instead of freeing it to the system and faulting it in
// again, whatever the host's allocator settings. A caller that knows about
// how much will come reserves one block for it (reserve()). Not copyable or
// movable, not thread-safe (each thread has its own pool).

namespace Quillmere::Filter {

class Memory : public Result {
public:
    // One piece of a Memory: either a block it owns (capacity > 0) or a
    // reference to a caller's stable bytes (capacity 0). Movable only.
    class Buffer {
    public:
        // Refers to `data` when `stable` is true; otherwise copies the bytes
        // into an owned block of max(size + 128, 512) bytes.
        Buffer(char const* data, size_t size, bool stable);

        // An owned block of exactly `capacity` bytes, none used yet.
        // REQUIRES: capacity > 0.
        explicit Buffer(size_t capacity);

        Buffer(Buffer&&) noexcept = default;
        Buffer& operator=(Buffer&&) noexcept = default;

        // Gives an owned block to the thread's pool (see above).
        virtual ~Buffer();

        // The size of the owned block, or 0 for a reference.
        size_t capacity() const { return _capacity; }

        // The first byte of the piece.
        char const* data() const { return _data; }

        // The number of bytes in the piece.
        size_t size() const { return _size; }

        // Bytes still free in an owned block.
        size_t room() const { return _capacity > _size ? _capacity - _size : 0; }

        // Copies bytes into the free room. REQUIRES: size <= room().
        void fill(char const* data, size_t size);

        // Grows a reference by bytes that directly follow it.
        // REQUIRES: capacity() == 0 and the bytes are adjacent.
        void extend(size_t size) { _size += size; }

    private:
        size_t _capacity;
        char const* _data;
        size_t _size;
        std::unique_ptr<char[]> _owned;
    };

    Memory() = default;

    using Result::append;

    // Collects the bytes; returns `size`.
    size_t append(char const* data, size_t size, bool stable) override;

    // The number of bytes ever appended.
    size_t size() const { return _total; }

    // The whole text in one string, rebuilt only when more bytes arrived
    // since the last call. The reference stays valid until the next append.
    std::string const& str() const;

    // The whole text in one piece: two pieces or more are first merged into
    // one owned block (from the pool, when it holds one of that size). Null
    // when nothing was ever appended. The pointer stays valid until the next
    // append or data().
    char const* data();

    // The pieces as they are collected, for inspection.
    std::vector<Buffer> const& buffers() const { return _chunks; }

    // Makes the next block that a copy starts hold at least `capacity`
    // bytes (rounded up to whole 64 KiB, so that texts of about the same
    // size take blocks of the same size from the pool): a text of about
    // that size then lands in one piece, which data() hands out without
    // merging. Only that one block grows; 0 asks for nothing.
    void reserve(size_t capacity);

private:
    std::vector<Buffer> _chunks;
    size_t _total = 0;
    // The capacity the next block a copy starts is given at least; 0 for
    // none.
    size_t _reserved = 0;
    mutable std::string _joined;
};

} // namespace Quillmere::Filter
