#pragma once

// The heap that a test program has in use, and the most it had since a
// moment the test chooses: for holding what a piece of work holds (its
// peak over the heap in use before it) to a figure, in the test's own
// process, without a daemon or a preloaded library.
//
// What it counts: every block of the heap, as glibc's heap has it (the
// block's chunk: its bytes with the 8-byte header, rounded up to 16, at
// least 32), so that the figures are those of a build without a sanitizer,
// whichever allocator hands the blocks out. Memory a program keeps beside
// the heap (the arenas of libxml2 trees, say) is added where a figure of
// it is given (beside()), read at every allocation and before every free:
// the peak is that of both together.
//
// How: under AddressSanitizer or ThreadSanitizer, whose run time replaces
// the allocator, through its allocation hooks (the block's size at its
// allocation, the sanitizer's size of it before it is freed); in a build
// without either, through the program's own malloc and operator new
// (toolbox/memory.h), which tell it of every block (only where this file's
// object is linked into the program: the test program that links it counts
// its whole heap).
// Counting starts when the program does, at no cost worth measuring; the
// figures are relative (the heap's count starts at the first allocation
// seen), so only differences mean anything: restart() and peakOver().
//
// Threads: any thread; the figures are atomic, and the peak is the most of
// what any thread saw after its own allocation.

#include <cstddef>
#include <cstdint>

namespace TestSupport::HeapCounter {

// Memory kept beside the heap, in bytes, added to every figure from now
// on: `figure` is called at every allocation and free, so it must not
// allocate and must be safe on any thread. Null adds nothing.
void beside(size_t (*figure)());

// The bytes in use now (the heap and what beside() adds), relative to an
// origin of the counter's own.
int64_t inUse();

// The peak starts again from the bytes in use now; returns them.
int64_t restart();

// The most in use since the last restart(), over the figure `before` (a
// value inUse() or restart() gave): what a piece of work held at its peak
// beyond what was in use before it.
int64_t peakOver(int64_t before);

// The bytes glibc's heap takes for a block of `size` bytes (its chunk).
constexpr uint64_t chunk(uint64_t size)
{
    uint64_t const rounded = (size + 8 + 15) & ~uint64_t(15);
    return rounded < 32 ? 32 : rounded;
}

} // namespace TestSupport::HeapCounter
