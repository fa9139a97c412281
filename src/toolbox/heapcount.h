#pragma once

// The counting that the program's allocator (allocator.cpp) does for every
// block, shared with the accounts (memory.cpp): what a block's header
// holds, what each thread has counted and not passed on yet, and the few
// steps of the allocator's own path, inline there. Nothing here is for
// callers of the accounts: see memory.h.
//
// Threads: each thread's figures are its own; everything else is atomic.
// None of this allocates from the heap.

#include "toolbox/memory.h"

#include <atomic>
#include <cstdint>

namespace Quillmere::Toolbox::Memory::Internal {

// A block's header: the tag of the account it counts to and what it counts.
// 16 bytes, so that the block after it keeps malloc's alignment, which is
// operator new's.
struct Header {
    uint32_t slot;
    uint32_t generation;
    int64_t bytes;
};
static_assert(sizeof(Header) == 16);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ == 16);

// Where a thread is in its life, for what it counts: until its first block
// nothing is set up to pass its figures on at its end (unwatched); from
// then on its count lags by up to passOn (watched); once its end has
// passed them on, whatever its last destructors free goes to the shared
// counts at once (ended).
enum Life : uint8_t { unwatched = 0, watched = 1, ended = 2 };

// What a thread counted and has not passed on, and to which account.
// `inside`: the thread is in operator new or delete, whose blocks count
// with their headers, not again where the sanitizer's hooks watch malloc.
struct Local {
    uint32_t slot;
    uint32_t generation;
    int64_t pending;
    Life life;
    bool inside;
};

extern constinit thread_local Local local [[gnu::tls_model("initial-exec")]];

// How far a thread's count may lag before it is passed on.
inline constexpr int64_t passOn = int64_t(256) << 10;

// Told of every block of the heap, where one is set (observe()).
extern constinit std::atomic<void (*)(int64_t)> observer;

// Adds `bytes` to the account `slot` of `generation` counts to now (the
// process's once it has closed) and to the whole count, and looks at the
// limit when it grew.
void add(uint32_t slot, uint32_t generation, int64_t bytes) noexcept;

// `bytes` for a thread that is not watched yet, or has ended.
void pendLate(int64_t bytes) noexcept;

// Counts `bytes` (negative: frees them) to this thread's account.
inline void pend(int64_t bytes) noexcept
{
    if (__builtin_expect(local.life != watched, 0)) return pendLate(bytes);
    local.pending += bytes;
    // Past passOn either way.
    if (static_cast<uint64_t>(local.pending + passOn) > static_cast<uint64_t>(2 * passOn)) Memory::flush();
}

inline void observed(int64_t bytes) noexcept
{
    if (void (*const tell)(int64_t) = observer.load(std::memory_order_relaxed)) tell(bytes);
}

// A block's header for `size` bytes made on this thread, counted to the
// thread's account.
inline void stamp(Header& header, size_t size) noexcept
{
    header.slot = local.slot;
    header.generation = local.generation;
    header.bytes = Memory::counted(size);
    pend(header.bytes);
}

// The block of `header` going: credited to the account that made it, on
// whichever thread.
inline void unstamp(Header const& header) noexcept
{
    if (header.slot == local.slot && header.generation == local.generation) pend(-header.bytes);
    else add(header.slot, header.generation, -header.bytes);
}

} // namespace Quillmere::Toolbox::Memory::Internal
