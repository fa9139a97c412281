/*
 * Counts the heap memory a process has in use, for measuring what a request
 * really holds: loaded with LD_PRELOAD into the daemon, it passes every
 * allocation on to the C library and keeps two figures in a file of shared
 * memory that the measuring process reads: the bytes in use now and the
 * most in use since the last reset (the measuring process resets the peak by
 * writing the current figure into it). A block counts what the C library
 * gives it (malloc_usable_size) and the 8 bytes of its chunk's header, so the
 * figures are those of glibc's heap, mapped blocks included.
 *
 * The file is named by GLIMMERANT_ALLOCATION_COUNT (a path under /dev/shm);
 * without it nothing is counted. Any thread.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

struct Figures {
    _Atomic uint64_t inUse;
    _Atomic uint64_t peak;
};

static struct Figures* figures;

__attribute__((constructor)) static void attach(void)
{
    char const* path = getenv("GLIMMERANT_ALLOCATION_COUNT");
    if (path == NULL) return;
    int const file = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return;
    if (ftruncate(file, sizeof(struct Figures)) == 0) {
        void* mapped = mmap(NULL, sizeof(struct Figures), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (mapped != MAP_FAILED) figures = mapped;
    }
    close(file);
}

static void added(void* block)
{
    if (block == NULL || figures == NULL) return;
    uint64_t const now = atomic_fetch_add(&figures->inUse, malloc_usable_size(block) + 8) + malloc_usable_size(block) + 8;
    uint64_t peak = atomic_load(&figures->peak);
    while (now > peak && !atomic_compare_exchange_weak(&figures->peak, &peak, now)) {
    }
}

static void removed(void* block)
{
    if (block == NULL || figures == NULL) return;
    atomic_fetch_sub(&figures->inUse, malloc_usable_size(block) + 8);
}

void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    added(block);
    return block;
}

void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    added(block);
    return block;
}

void* realloc(void* old, size_t size)
{
    removed(old);
    void* block = __libc_realloc(old, size);
    /* A failed realloc leaves the old block in place. */
    added(block != NULL || size == 0 ? block : old);
    return block;
}

void free(void* block)
{
    removed(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    added(block);
    return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    if (block == NULL) return 12; /* ENOMEM */
    added(block);
    *result = block;
    return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }
