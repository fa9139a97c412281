#include "support/heapcounter.h"

#include "toolbox/sanitizer.h"

#include <atomic>

namespace TestSupport::HeapCounter {

namespace {

// The heap's bytes in use (relative: blocks made before counting began
// are subtracted when they go), the most of them with what beside() adds
// since the last restart, and the figure beside the heap.
std::atomic<int64_t> heap{0};
std::atomic<int64_t> top{0};
std::atomic<size_t (*)()> outside{nullptr};

int64_t withOutside(int64_t bytes)
{
    size_t (*const figure)() = outside.load(std::memory_order_relaxed);
    return figure != nullptr ? bytes + static_cast<int64_t>(figure()) : bytes;
}

void raise(int64_t now)
{
    int64_t seen = top.load(std::memory_order_relaxed);
    while (now > seen && !top.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// A block of `bytes` (its chunk) has been made.
void added(uint64_t bytes)
{
    int64_t const now =
        heap.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) + static_cast<int64_t>(bytes);
    raise(withOutside(now));
}

// A block of `bytes` is about to go: what is beside the heap may have grown
// since the last block was made, so the figure before the free is a
// candidate for the peak.
void removing(uint64_t bytes)
{
    raise(withOutside(heap.load(std::memory_order_relaxed)));
    heap.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

} // namespace

void beside(size_t (*figure)()) { outside.store(figure, std::memory_order_relaxed); }

int64_t inUse() { return withOutside(heap.load(std::memory_order_relaxed)); }

int64_t restart()
{
    int64_t const now = inUse();
    top.store(now, std::memory_order_relaxed);
    return now;
}

int64_t peakOver(int64_t before) { return top.load(std::memory_order_relaxed) - before; }

} // namespace TestSupport::HeapCounter

#if GLIMMERANT_ASAN || GLIMMERANT_TSAN

// The sanitizers' allocator interface (sanitizer/allocator_interface.h,
// which GCC does not install).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(void const volatile*, size_t),
                                              void (*onFree)(void const volatile*));
size_t __sanitizer_get_allocated_size(void const volatile* block);
}

namespace {

void onMalloc(void const volatile* block, size_t size)
{
    if (block != nullptr) TestSupport::HeapCounter::added(TestSupport::HeapCounter::chunk(size));
}

// Called before the block is freed, while the sanitizer still knows its size.
void onFree(void const volatile* block)
{
    if (block != nullptr) {
        TestSupport::HeapCounter::removing(TestSupport::HeapCounter::chunk(__sanitizer_get_allocated_size(block)));
    }
}

// Installed before main, once.
[[maybe_unused]] int const installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

} // namespace

#else

// Without a sanitizer the program's own malloc and operator new
// (toolbox/memory.h) make every block of the heap: they tell this counter of
// each as glibc's heap has it (its usable size and the header), whatever
// account it counts to there.

#include "toolbox/memory.h"

namespace {

void told(int64_t bytes)
{
    if (bytes >= 0) TestSupport::HeapCounter::added(static_cast<uint64_t>(bytes));
    else TestSupport::HeapCounter::removing(static_cast<uint64_t>(-bytes));
}

// Installed before main, once.
[[maybe_unused]] bool const installed = [] {
    Quillmere::Toolbox::Memory::observe(told);
    return true;
}();

} // namespace

#endif
