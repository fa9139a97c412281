/*
 * Counts the heap memory a process has in use, for measuring what a request
 * really holds: loaded with LD_PRELOAD into the daemon, whose own malloc and
 * operator new (toolbox/memory.h) tell it of every block as glibc's heap
 * has it (its usable size and the 8 bytes of its chunk's header, mapped
 * blocks included), through the function below, which the daemon looks up
 * as it starts. It keeps two figures in a file of shared memory that the
 * measuring process reads: the bytes in use now and the most in use since
 * the last reset (the measuring process resets the peak by writing the
 * current figure into it).
 *
 * The file is named by GLIMMERANT_ALLOCATION_COUNT (a path under /dev/shm);
 * without it nothing is counted. Any thread; it allocates nothing.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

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

/* A block of `bytes` made (positive) or freed (negative). */
void glimmerant_heap_observed(int64_t bytes)
{
    if (figures == NULL) return;
    if (bytes < 0) {
        atomic_fetch_sub(&figures->inUse, (uint64_t)-bytes);
        return;
    }
    uint64_t const now = atomic_fetch_add(&figures->inUse, (uint64_t)bytes) + (uint64_t)bytes;
    uint64_t peak = atomic_load(&figures->peak);
    while (now > peak && !atomic_compare_exchange_weak(&figures->peak, &peak, now)) {
    }
}
