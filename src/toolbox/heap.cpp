#include "toolbox/heap.h"

#include "toolbox/glibc.h"
#include "toolbox/memory.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Quillmere::Toolbox::Heap {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// One trim at a time; what they gave back together.
std::atomic<bool> trimming{false};
std::atomic<uint64_t> given{0};
// What stays resident beside the counts once the heap has given back what
// it could (code, libraries, stacks): none known before the first end.
constexpr uint64_t unknown = UINT64_MAX;
std::atomic<uint64_t> besideAfter{unknown};

// glibc's own functions of its heap, the heap the program's allocator takes
// its blocks from (toolbox/glibc.h): mallopt, malloc_trim and mallinfo2 by
// name would reach an allocator preloaded in front of it, which defines
// some of them (tcmalloc's mallopt does nothing) and not others.
Glibc::Functions const& glibc() noexcept
{
    static Glibc::Functions const functions = Glibc::find();
    return functions;
}

uint64_t beside(uint64_t resident, uint64_t counted) { return resident > counted ? resident - counted : 0; }

uint64_t counted() noexcept
{
    int64_t const total = Memory::total();
    return total > 0 ? static_cast<uint64_t>(total) : 0;
}

// Gives back all but `pad` bytes of the heap's free memory, and counts
// what went. False where another trim runs.
bool trim(size_t pad) noexcept
{
    if (trimming.exchange(true, std::memory_order_acquire)) return false;
    uint64_t const before = resident();
    // In a sanitized build the sanitizer's allocator is the heap, which
    // keeps what it frees in its own way: there this gives back nothing.
    glibc().trim(pad);
    uint64_t const after = resident();
    if (before > after) given.fetch_add(before - after, relaxed);
    trimming.store(false, std::memory_order_release);
    return true;
}

} // namespace

void keep() noexcept
{
    glibc().tune(M_MMAP_THRESHOLD, static_cast<int>(mapped));
    glibc().tune(M_TRIM_THRESHOLD, -1);
}

void settle() noexcept
{
    if (Memory::fallen() < slack) return;
    if (trim(0)) Memory::resetHigh();
}

void ended() noexcept
{
    uint64_t const now = resident();
    if (now == 0) return;
    uint64_t const known = besideAfter.load(relaxed);
    if (known != unknown && beside(now, counted()) <= known + static_cast<uint64_t>(slack)) return;
    if (known != unknown && !trim(0)) return;
    besideAfter.store(beside(resident(), counted()), relaxed);
}

void idle() noexcept
{
    struct mallinfo2 const info = glibc().info();
    if (info.fordblks > kept) trim(kept);
}

uint64_t givenBack() noexcept { return given.load(relaxed); }

uint64_t resident() noexcept
{
    static int const statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static long const page = ::sysconf(_SC_PAGESIZE);
    char text[128];
    ssize_t const size = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (size <= 0 || page <= 0) return 0;
    text[size] = '\0';
    unsigned long long total = 0, pages = 0;
    if (std::sscanf(text, "%llu %llu", &total, &pages) != 2) return 0;
    return pages * static_cast<unsigned long long>(page);
}

} // namespace Quillmere::Toolbox::Heap
