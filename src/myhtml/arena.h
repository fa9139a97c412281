#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// A bump allocator that owns all memory of one parsed tree: Gumbo's nodes,
// texts and vectors, and the editor's own records and edited texts.
//
// Blocks are handed out from chunks and released all at once with the
// arena, so a tree of any depth is freed without recursion and without one
// call per node. Releasing a single block gives its room back only when it
// was the last one handed out (the pattern of a growing vector); every other
// release is a no-op, which bounds the waste by the doubling of Gumbo's
// buffers.
//
// Chunks of a finished arena are kept for the next arena of the same thread
// (up to 8 MiB per thread), so that parsing message after message reuses
// memory that is already mapped instead of faulting fresh pages in.
//
// Not thread-safe; one tree uses one arena on one thread. Neither copyable
// nor movable: blocks point into it.

namespace Quillmere::MyHTML::Internal {

class Arena {
public:
    // `first`: the size of the first chunk; later chunks double, up to 1 MiB.
    explicit Arena(size_t first = 16384) : _next(first < 256 ? 256 : first) {}

    Arena(Arena const&) = delete;
    Arena& operator=(Arena const&) = delete;

    // Hands the chunks to the thread's spare pool (what does not fit there is
    // freed).
    ~Arena();

    // A block of `size` bytes aligned for any fundamental type. Throws
    // std::bad_alloc when no memory is left.
    void* allocate(size_t size);

    // Gives the block back when it is the last one handed out; otherwise does
    // nothing (the memory goes with the arena).
    void release(void* block) noexcept;

    // A NUL-terminated copy of `length` bytes of `text` (which may hold NULs).
    char* copy(char const* text, size_t length);

    // The bytes held in chunks.
    size_t capacity() const { return _capacity; }

private:
    static constexpr size_t alignment = alignof(std::max_align_t);

    struct Chunk {
        std::unique_ptr<std::byte[]> memory;
        size_t size;
    };

    // A chunk of at least `size` bytes, from the pool when it has one.
    Chunk take(size_t size);

    std::vector<Chunk> _chunks;
    std::byte* _cursor = nullptr;
    size_t _left = 0;
    size_t _next;
    size_t _capacity = 0;
    std::byte* _last = nullptr;
};

} // namespace Quillmere::MyHTML::Internal
