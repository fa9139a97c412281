#pragma once

#include <cstddef>
#include <malloc.h>

// glibc's allocator, through glibc's own functions whatever other library
// defines the same names. The dynamic linker binds every call of a name to
// the first definition it finds, and a library preloaded in front of the
// program comes before glibc: jemalloc defines malloc_usable_size, tcmalloc
// mallopt and even glibc's own __libc_malloc and __libc_free. A program
// that takes its blocks from glibc's heap (the counting allocator,
// allocator.cpp) and tunes and trims that heap (heap.cpp) calls these.
//
// find() reads glibc's own table of symbols, as the dynamic linker has
// mapped it (dl_iterate_phdr): that takes no memory and no lock of the
// allocator's, so it may run inside the process's first malloc, before any
// constructor. (dlopen("libc.so.6") and dlsym would find the same, but the
// first dlopen of a library the program was linked with builds its search
// list with malloc.) Where glibc is no library of its own (a program linked
// statically), the names the linker bound are glibc's, and find() gives
// those.
//
// Threads: find() may be called on any thread.

namespace Quillmere::Toolbox::Glibc {

// glibc's functions of its heap. Intentionally copyable.
struct Functions {
    void* (*malloc)(size_t size);
    void* (*calloc)(size_t count, size_t size);
    void* (*realloc)(void* block, size_t size);
    void (*free)(void* block);
    void* (*memalign)(size_t alignment, size_t size);
    // malloc_usable_size, malloc_trim, mallopt and mallinfo2.
    size_t (*usableSize)(void* block);
    int (*trim)(size_t pad);
    int (*tune)(int parameter, int value);
    struct mallinfo2 (*info)();
};

// glibc's own functions. Allocates nothing.
Functions find() noexcept;

} // namespace Quillmere::Toolbox::Glibc
