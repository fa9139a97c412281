// Counts the calls of malloc, calloc, realloc and free that the main thread
// makes, in front of glibc's own functions, and the most bytes its blocks
// held at once. Linked into xml_mallocs_bench only: every call then costs a
// few instructions more.

#include <cstddef>
#include <cstdint>
#include <malloc.h>

extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

namespace {

thread_local uint64_t calls = 0;
// The bytes of the main thread's blocks (as glibc sizes them), and the most
// since the last glimmerantMallocPeak(true). Blocks that one thread makes
// and another frees make these approximate.
thread_local int64_t live = 0;
thread_local int64_t peak = 0;

void* made(void* block)
{
    if (block != nullptr) {
        live += static_cast<int64_t>(malloc_usable_size(block));
        if (live > peak) peak = live;
    }
    return block;
}

void gone(void* block)
{
    if (block != nullptr) live -= static_cast<int64_t>(malloc_usable_size(block));
}

} // namespace

uint64_t glimmerantMallocCalls() { return calls; }

int64_t glimmerantMallocPeak(bool restart)
{
    int64_t const most = peak;
    if (restart) peak = live;
    return most;
}

void* malloc(size_t size)
{
    ++calls;
    return made(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    ++calls;
    return made(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size)
{
    ++calls;
    gone(block);
    void* const moved = __libc_realloc(block, size);
    // A failed realloc keeps the block.
    return made(moved != nullptr || size == 0 ? moved : block);
}

void free(void* block)
{
    ++calls;
    gone(block);
    __libc_free(block);
}

} // extern "C"
