// The program's allocator: operator new and delete, and (in a build without
// a sanitizer) malloc and its family, counting every block to the accounts
// of toolbox/memory.h. An object of its own, which the programs that count
// their memory link on purpose (the daemon, its tests, the benchmarks that
// measure it): a program that replaces these functions itself, or needs
// nothing counted, leaves it out and keeps the C library's.
//
// In a sanitized build the sanitizer's allocator is the heap, and stays in
// front: operator new takes its block from the sanitizer's operator new of
// the same kind (so that a new[] freed by delete is still reported), the
// header before the block is poisoned (so that a read before the block is
// still reported), and the C libraries' blocks are counted through the
// sanitizer's hooks.

#include "toolbox/glibc.h"
#include "toolbox/heapcount.h"
#include "toolbox/memory.h"
#include "toolbox/sanitizer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace Memory = Quillmere::Toolbox::Memory;
namespace Internal = Quillmere::Toolbox::Memory::Internal;
namespace Glibc = Quillmere::Toolbox::Glibc;
using Internal::Header;
using Internal::local;

#if GLIMMERANT_ASAN || GLIMMERANT_TSAN
#define GLIMMERANT_SANITIZED_HEAP 1
#else
#define GLIMMERANT_SANITIZED_HEAP 0
#endif

namespace {

// The kinds of operator new a block can come from: a delete of another
// kind is a fault the sanitizer reports.
enum Kind { single = 0, array = 1 };

#if GLIMMERANT_SANITIZED_HEAP

// The sanitizers' allocator interface (sanitizer/allocator_interface.h and
// asan_interface.h, which GCC does not install).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(void const volatile*, size_t),
                                              void (*onFree)(void const volatile*));
size_t __sanitizer_get_allocated_size(void const volatile* block);
#if GLIMMERANT_ASAN
void __asan_poison_memory_region(void const volatile* address, size_t size);
void __asan_unpoison_memory_region(void const volatile* address, size_t size);
#endif
}

// The sanitizer's operator new and delete of each kind, the next
// definitions after the program's own; where there are none (a sanitizer
// linked statically, whose own are left out), malloc's.
struct Next {
    void* (*make[2])(size_t, std::nothrow_t const&) noexcept;
    void* (*makeAligned[2])(size_t, std::align_val_t, std::nothrow_t const&) noexcept;
    void (*free[2])(void*) noexcept;
    void (*freeAligned[2])(void*, std::align_val_t) noexcept;
};

void* mallocMake(size_t size, std::nothrow_t const&) noexcept { return std::malloc(size); }
void* mallocMakeAligned(size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    return std::aligned_alloc(static_cast<size_t>(alignment), size);
}
void mallocFree(void* block) noexcept { std::free(block); }
void mallocFreeAligned(void* block, std::align_val_t) noexcept { std::free(block); }

template <typename Function>
Function found(char const* name, Function otherwise) noexcept
{
    void* const symbol = dlsym(RTLD_NEXT, name);
    return symbol != nullptr ? reinterpret_cast<Function>(symbol) : otherwise;
}

Next const& next() noexcept
{
    // Looked up at the first block (before any constructor of the program
    // may have run); a race looks up the same twice.
    static std::atomic<bool> ready{false};
    static Next functions;
    if (!ready.load(std::memory_order_acquire)) {
        local.inside = true;
        functions.make[single] = found("_ZnwmRKSt9nothrow_t", mallocMake);
        functions.make[array] = found("_ZnamRKSt9nothrow_t", mallocMake);
        functions.makeAligned[single] = found("_ZnwmSt11align_val_tRKSt9nothrow_t", mallocMakeAligned);
        functions.makeAligned[array] = found("_ZnamSt11align_val_tRKSt9nothrow_t", mallocMakeAligned);
        functions.free[single] = found("_ZdlPv", mallocFree);
        functions.free[array] = found("_ZdaPv", mallocFree);
        functions.freeAligned[single] = found("_ZdlPvSt11align_val_t", mallocFreeAligned);
        functions.freeAligned[array] = found("_ZdaPvSt11align_val_t", mallocFreeAligned);
        local.inside = false;
        ready.store(true, std::memory_order_release);
    }
    return functions;
}

// The header is the program's own: any other read or write of it is a
// fault the sanitizer reports.
inline void seal(Header& header) noexcept
{
#if GLIMMERANT_ASAN
    __asan_poison_memory_region(&header, sizeof(Header));
#else
    (void)header;
#endif
}

inline void unseal(Header& header) noexcept
{
#if GLIMMERANT_ASAN
    __asan_unpoison_memory_region(&header, sizeof(Header));
#else
    (void)header;
#endif
}

// Runs `call` on the sanitizer's heap, whose hooks then leave the block it
// makes or frees alone: operator new's blocks count by their headers. (The
// functions are looked up before: the look-up marks the thread itself.)
template <typename Call>
decltype(auto) beneath(Call const& call) noexcept
{
    struct Inside {
        Inside() noexcept { local.inside = true; }
        ~Inside() { local.inside = false; }
    } const inside;
    return call();
}

inline void* rawMake(size_t size, Kind kind) noexcept
{
    Next const& functions = next();
    return beneath([&] { return functions.make[kind](size, std::nothrow); });
}

inline void* rawMakeAligned(size_t alignment, size_t size, Kind kind) noexcept
{
    Next const& functions = next();
    return beneath([&] { return functions.makeAligned[kind](size, std::align_val_t(alignment), std::nothrow); });
}

inline void rawFree(void* block, Kind kind) noexcept
{
    Next const& functions = next();
    beneath([&] { functions.free[kind](block); });
}

inline void rawFreeAligned(void* block, size_t alignment, Kind kind) noexcept
{
    Next const& functions = next();
    beneath([&] { functions.freeAligned[kind](block, std::align_val_t(alignment)); });
}

// A block of the C libraries' (anything but operator new and delete): it
// counts to the account current on the thread that makes or frees it, with
// what glibc's heap would take for it.
int64_t chunkOf(size_t size) noexcept
{
    uint64_t const bytes = (uint64_t(size) + 8 + 15) & ~uint64_t(15);
    return static_cast<int64_t>(bytes < 32 ? 32 : bytes);
}

void onMalloc(void const volatile* block, size_t size)
{
    if (block != nullptr && !local.inside) Internal::pend(chunkOf(size));
}

// Before the block is freed, while the sanitizer still knows its size.
void onFree(void const volatile* block)
{
    if (block != nullptr && !local.inside) Internal::pend(-chunkOf(__sanitizer_get_allocated_size(block)));
}

[[maybe_unused]] int const hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

#else

// glibc's allocator, under the program's own malloc (below): its own
// functions (toolbox/glibc.h), never a library's preloaded in front of the
// program, which the same names would reach (a block of glibc's sized by
// jemalloc's malloc_usable_size ends the process). The first block may be
// asked for before any constructor has run: until the first call of any of
// them, each is a stub that looks them all up and passes its call on. That
// call comes before the process has a second thread (making one takes
// blocks), so the table is written before anything else reads it, and a
// call costs what the call of a name does, a jump through a pointer.
void* firstMalloc(size_t size);
void* firstCalloc(size_t count, size_t size);
void* firstRealloc(void* block, size_t size);
void firstFree(void* block);
void* firstMemalign(size_t alignment, size_t size);
size_t firstUsableSize(void* block);

// (The heap's policy, not the allocator, calls trim, tune and info.)
constinit Glibc::Functions glibc{
    firstMalloc, firstCalloc, firstRealloc, firstFree, firstMemalign, firstUsableSize, nullptr, nullptr, nullptr};

void lookUp() noexcept { glibc = Glibc::find(); }

void* firstMalloc(size_t size)
{
    lookUp();
    return glibc.malloc(size);
}

void* firstCalloc(size_t count, size_t size)
{
    lookUp();
    return glibc.calloc(count, size);
}

void* firstRealloc(void* block, size_t size)
{
    lookUp();
    return glibc.realloc(block, size);
}

void firstFree(void* block)
{
    lookUp();
    glibc.free(block);
}

void* firstMemalign(size_t alignment, size_t size)
{
    lookUp();
    return glibc.memalign(alignment, size);
}

size_t firstUsableSize(void* block)
{
    lookUp();
    return glibc.usableSize(block);
}

inline void seal(Header&) noexcept {}
inline void unseal(Header&) noexcept {}
inline void* rawMake(size_t size, Kind) noexcept { return glibc.malloc(size); }
inline void* rawMakeAligned(size_t alignment, size_t size, Kind) noexcept { return glibc.memalign(alignment, size); }
inline void rawFree(void* block, Kind) noexcept { glibc.free(block); }
inline void rawFreeAligned(void* block, size_t, Kind) noexcept { glibc.free(block); }

#endif

// Counts the block of `header` (`size` bytes after it) to this thread's
// account, tells the observer, and seals the header.
inline void opened(Header& header, size_t size) noexcept
{
    Internal::stamp(header, size);
    if constexpr (!GLIMMERANT_SANITIZED_HEAP) Internal::observed(header.bytes);
    seal(header);
}

// Credits the block of `header`, going, to the account that made it.
inline void closed(Header& header) noexcept
{
    unseal(header);
    Internal::unstamp(header);
    if constexpr (!GLIMMERANT_SANITIZED_HEAP) Internal::observed(-header.bytes);
}

// A counted block of `size` bytes from operator new of `kind`, or null.
inline void* take(size_t size, Kind kind) noexcept
{
    if (size > SIZE_MAX - 64) return nullptr;
    auto* const header = static_cast<Header*>(rawMake(size + sizeof(Header), kind));
    if (header == nullptr) return nullptr;
    opened(*header, size);
    return header + 1;
}

inline void give(void* block, Kind kind) noexcept
{
    if (block == nullptr) return;
    Header* const header = static_cast<Header*>(block) - 1;
    closed(*header);
    rawFree(header, kind);
}

// A counted block of `size` bytes aligned to `alignment` (more than 16),
// with its header right before it; null when there is no memory.
void* takeAligned(size_t size, size_t alignment, Kind kind) noexcept
{
    if (size > SIZE_MAX - 2 * alignment) return nullptr;
    size_t const whole = (size + alignment + alignment - 1) & ~(alignment - 1);
    auto* const base = static_cast<char*>(rawMakeAligned(alignment, whole, kind));
    if (base == nullptr) return nullptr;
    char* const block = base + alignment;
    opened(*(reinterpret_cast<Header*>(block) - 1), whole - sizeof(Header));
    return block;
}

void giveAligned(void* block, size_t alignment, Kind kind) noexcept
{
    if (block == nullptr) return;
    closed(*(static_cast<Header*>(block) - 1));
    rawFreeAligned(static_cast<char*>(block) - alignment, alignment, kind);
}

void* takeAny(size_t size, size_t alignment, Kind kind) noexcept
{
    return alignment <= sizeof(Header) ? take(size, kind) : takeAligned(size, alignment, kind);
}

void giveAny(void* block, size_t alignment, Kind kind) noexcept
{
    if (alignment <= sizeof(Header)) give(block, kind);
    else giveAligned(block, alignment, kind);
}

// operator new's way: the new handler is asked until there is memory or
// none is set.
void* takeOrThrow(size_t size, size_t alignment, Kind kind)
{
    for (;;) {
        if (void* const block = takeAny(size, alignment, kind)) return block;
        std::new_handler const handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

constexpr size_t plain = sizeof(Header);

} // namespace

// The program's operator new and delete: every block counted (see
// memory.h). Replacing them is the one way to see the allocations of the
// standard library's containers and of everything built on them.

void* operator new(size_t size) { return takeOrThrow(size, plain, single); }
void* operator new[](size_t size) { return takeOrThrow(size, plain, array); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return take(size, single); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return take(size, array); }
void* operator new(size_t size, std::align_val_t alignment)
{
    return takeOrThrow(size, static_cast<size_t>(alignment), single);
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return takeOrThrow(size, static_cast<size_t>(alignment), array);
}
void* operator new(size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    return takeAny(size, static_cast<size_t>(alignment), single);
}
void* operator new[](size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    return takeAny(size, static_cast<size_t>(alignment), array);
}

void operator delete(void* block) noexcept { give(block, single); }
void operator delete[](void* block) noexcept { give(block, array); }
void operator delete(void* block, size_t) noexcept { give(block, single); }
void operator delete[](void* block, size_t) noexcept { give(block, array); }
void operator delete(void* block, std::nothrow_t const&) noexcept { give(block, single); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { give(block, array); }
void operator delete(void* block, std::align_val_t alignment) noexcept
{
    giveAny(block, static_cast<size_t>(alignment), single);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept
{
    giveAny(block, static_cast<size_t>(alignment), array);
}
void operator delete(void* block, size_t, std::align_val_t alignment) noexcept
{
    giveAny(block, static_cast<size_t>(alignment), single);
}
void operator delete[](void* block, size_t, std::align_val_t alignment) noexcept
{
    giveAny(block, static_cast<size_t>(alignment), array);
}
void operator delete(void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    giveAny(block, static_cast<size_t>(alignment), single);
}
void operator delete[](void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    giveAny(block, static_cast<size_t>(alignment), array);
}

#if !GLIMMERANT_SANITIZED_HEAP

// The program's malloc, in a build without a sanitizer: every call passes on
// to the C library's, and the block counts to the account current on the
// thread (the C libraries' blocks: the JSON library's values, the editor's,
// and those of every library the program opens at run time, which are
// opened so that they call these). A block counts its chunk as glibc's heap
// has it: its usable size and the 8 bytes of its header.

namespace {

inline int64_t chunkOf(void* block) noexcept { return static_cast<int64_t>(glibc.usableSize(block) + 8); }

inline void* made(void* block) noexcept
{
    if (block != nullptr) {
        int64_t const bytes = chunkOf(block);
        Internal::pend(bytes);
        Internal::observed(bytes);
    }
    return block;
}

inline void going(void* block) noexcept
{
    if (block != nullptr) {
        int64_t const bytes = chunkOf(block);
        Internal::pend(-bytes);
        Internal::observed(-bytes);
    }
}

inline bool powerOfTwo(size_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }

// A counter of the whole heap that a tool preloads into the process (the
// charge benchmark's) is told of every block, as observe() tells: looked up
// once the libraries have started, before main.
__attribute__((constructor)) void findObserver()
{
    if (void* const found = dlsym(RTLD_DEFAULT, "glimmerant_heap_observed")) {
        Memory::observe(reinterpret_cast<void (*)(int64_t)>(found));
    }
}

} // namespace

// As glibc's own, errors included: posix_memalign refuses an alignment that
// is no power of two or no multiple of a pointer's size (0 among them) with
// EINVAL, pvalloc a size that overflows when rounded up to whole pages with
// ENOMEM; memalign and aligned_alloc take any alignment, rounded up.
extern "C" {

void* malloc(size_t size) { return made(glibc.malloc(size)); }

void* calloc(size_t count, size_t size) { return made(glibc.calloc(count, size)); }

void* realloc(void* block, size_t size)
{
    if (block == nullptr) return malloc(size);
    // The old block's size is read before it may go; a failed realloc
    // leaves it as it was.
    int64_t const before = chunkOf(block);
    void* const moved = glibc.realloc(block, size);
    if (moved == nullptr && size != 0) return nullptr;
    Internal::pend(-before);
    Internal::observed(-before);
    return made(moved);
}

void free(void* block)
{
    going(block);
    glibc.free(block);
}

void* memalign(size_t alignment, size_t size) { return made(glibc.memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || !powerOfTwo(alignment)) return EINVAL;
    void* const block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }

void* pvalloc(size_t size)
{
    if (size > SIZE_MAX - 4095) {
        errno = ENOMEM;
        return nullptr;
    }
    return memalign(4096, (size + 4095) & ~size_t(4095));
}

} // extern "C"

#endif
