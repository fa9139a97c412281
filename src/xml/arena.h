#pragma once

#include "toolbox/memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Memory for libxml2's trees that goes all at once: an Arena hands out every
// block libxml2 allocates on a thread while the arena is that thread's
// current one (Scope), and gives its memory back in one step when it is
// reset or destroyed. Freeing a tree in an arena costs no call to the system
// allocator per node, attribute or text, and a tree left unfreed costs
// nothing more than its memory until the reset.
//
// How it reaches libxml2: when libxml2 is opened (library.h), its allocation
// functions are replaced, before libxml2 allocates anything, by allocate(),
// release(), resize() and duplicate() below:
//   - allocate/duplicate: from the thread's current arena, bump by bump,
//     16-byte aligned; without a current arena (or when the arena's space is
//     used up), from malloc.
//   - release: a small block (up to largestReused bytes with its header)
//     of the current arena goes on that arena's list of free blocks of its
//     size, from which the next block of that size is taken (libxml2 frees
//     and makes again the text of an error for every error it reports, and
//     an edited tree frees what an edit replaces); nothing for any other
//     block of an arena (its room is used again only after the reset);
//     free() for any other block.
//   - resize: a block of an arena stays where it is when it shrinks or is
//     the latest block of the current arena with room behind it; otherwise
//     it is copied into a new block (the current arena's, or malloc's
//     without one). Any other block goes to realloc().
//
// Where the memory comes from: one large range of address space, reserved
// (not committed) when libxml2 is opened and never given back, is cut into
// chunks of 1 MiB. Its size follows the process's address-space limit
// (RLIMIT_AS, `ulimit -v`, a container's): a quarter of it, at most 64 GiB
// (rangeFor), so that the heap, the threads' stacks and the libraries keep
// the rest; when that much cannot be had, half as much, and so on down to
// 64 MiB. An arena takes chunks as it needs them (a block larger
// than a quarter chunk gets a run of contiguous chunks of its own) and hands
// them back to a process-wide pool when it is reset or destroyed. Whether a
// block belongs to an arena is a test of its address against that range, so
// it never reads the block and stays right after the arena's reset: a block
// that libxml2 frees late (the text of a thread's last error, say) is still
// recognised and ignored. Freed chunks beyond a kept amount (keep()) are
// given back to the system at once, the others stay mapped for the next
// arena; trim() gives back more when the process is idle. The range stays
// reserved throughout. When the range cannot be reserved, arenas are
// inert: every block comes from malloc (enabled() says so).
//
// What the caller must ensure: nothing allocated while an arena was current
// is used after that arena is reset or destroyed. In particular no tree
// made or edited under the scope may outlive it, and nothing that outlives
// the arena (a process-wide document, a cache) may be made or edited while
// it is current. A tree made in an arena is edited only while an arena is
// current (its own, or one that lives as long): a tree its arena frees
// (frees()) goes without a walk, so a block that an edit took from malloc
// would never be given back. Memory libxml2 keeps for the whole process (its
// encoding handlers, parser tables) is made when libxml2 is opened, outside
// any arena. Under AddressSanitizer the memory of a reset arena is poisoned,
// so this program's own reads and writes of it are reported (libxml2's are
// not: it is not instrumented).
//
// The arena knows nothing of libxml2 itself: the binding (library.h) sets
// the function that runs wherever an arena stops being used (leaving()), so
// that no state libxml2 keeps beyond a call is left in it.
//
// Thread safety: an arena is used by one thread at a time (the thread whose
// scope makes it current). The current arena is per thread. The pool and
// the static functions are safe from any thread. Neither copyable nor
// movable: blocks point into it.

namespace Quillmere::XML {

class Arena {
public:
    // The size of one chunk of the range.
    static constexpr size_t chunkSize = size_t(1) << 20;

    // Makes `arena` the current arena of this thread for the scope's life
    // and puts the one before it back when it goes. A null arena makes none
    // current: libxml2 then allocates from malloc (for memory that must
    // outlive the arena in use). Scopes nest; each is left on the thread it
    // was made on, in reverse order.
    class Scope {
    public:
        explicit Scope(Arena* arena) noexcept;
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;
        // Leaving an arena, also runs the function set by leaving() (the
        // binding's: it clears this thread's last libxml2 error, and makes
        // libxml2's process-wide state anew outside any arena should it
        // have been made under one, after an xmlCleanupParser).
        ~Scope();

    private:
        Arena* _previous;
    };

    // An arena that holds no chunk yet.
    Arena() noexcept;
    Arena(Arena const&) = delete;
    Arena& operator=(Arena const&) = delete;

    // Hands the chunks back to the pool (as reset()). An owner may go inside
    // its own callback: when the innermost scope of this thread has the
    // arena current, none is current from then on.
    // REQUIRES: no other scope has this arena current.
    ~Arena();

    // Hands every chunk back to the pool (after running the function set by
    // leaving(), as ~Scope does); the arena may be used again.
    // REQUIRES: nothing allocated in the arena is used any more.
    void reset() noexcept;

    // The bytes of the chunks the arena holds.
    size_t capacity() const { return _capacity; }

    // The bytes handed out from it since the last reset (block headers and
    // alignment included).
    size_t used() const { return _used; }

    // The current arena of this thread, or null.
    static Arena* current() noexcept;

    // True when `pointer` lies in the range of the arenas (whether or not
    // the block is still in use). Never reads the memory.
    static bool contains(void const* pointer) noexcept;

    // The largest block, with its 8-byte header rounded up to 16 bytes, that
    // release() keeps for a block of its size.
    static constexpr size_t largestReused = 1024;

    // True when the range is reserved, so that arenas hand out blocks.
    static bool enabled() noexcept;

    // True when `pointer` lies in a chunk that an arena holds now, and that
    // arena handed out from its own chunks every block asked of it since
    // its last reset (none came from malloc because the range was used
    // up): what was allocated with that arena current goes with its reset,
    // so a tree made there needs no walk to be freed, only that nothing
    // outside the arena (a dictionary, say) still counts on it. False for
    // any other pointer. Never reads the memory. From the thread that uses
    // the arena (another may take and give chunks meanwhile).
    static bool frees(void const* pointer) noexcept;

    // Sets the function run wherever an arena stops being used: when a
    // scope that made one current goes, and when an arena is reset. It runs
    // with no arena current and must not throw. The binding sets it when it
    // opens libxml2, before libxml2 allocates anything; until then nothing
    // runs (nothing of libxml2 can lie in an arena). Null runs nothing.
    static void leaving(void (*function)()) noexcept;

    // The bytes of all chunks that arenas of the process hold now (memory
    // in use that malloc's statistics do not see).
    static size_t held() noexcept;

    // The bytes of free chunks that are still backed by memory.
    static size_t resident() noexcept;

    // The most bytes of free chunks to keep backed when arenas give chunks
    // back (64 MiB unless set); more is given back to the system at once.
    static void keep(size_t bytes) noexcept;

    // Gives free chunks back to the system until at most `bytes` of them
    // stay backed (for an idle process).
    static void trim(size_t bytes) noexcept;

    // libxml2's allocation functions (installed by library.cpp). Each may be
    // called from any thread and never throws; allocate, resize and
    // duplicate answer null when no memory is left.
    static void* allocate(size_t size) noexcept;
    static void release(void* block) noexcept;
    static void* resize(void* block, size_t size) noexcept;
    static char* duplicate(char const* text) noexcept;

    // The bounds of the range: the most it ever is, and the least worth
    // reserving (below it arenas stay inert).
    static constexpr size_t largestRange = size_t(64) << 30;
    static constexpr size_t smallestRange = size_t(64) << 20;

    // The range reserve() asks for under an address-space limit of `limit`
    // bytes (RLIM_INFINITY: none): a quarter of the limit in whole chunks,
    // at most largestRange; 0 when that is less than smallestRange.
    static size_t rangeFor(uint64_t limit) noexcept;

    // The bytes of the reserved range (0 when none is).
    static size_t range() noexcept;

    // Reserves the range (once; later calls do nothing), as rangeFor gives
    // it for the process's limit now, or smaller when the system refuses
    // that much. Answers enabled(). Called by library.cpp before it installs
    // the functions above.
    static bool reserve() noexcept;

private:
    // A block of `size` bytes from this arena, null when the range is used
    // up or the bookkeeping cannot grow: from the current chunk, else
    // through refill().
    void* take(size_t size) noexcept;

    // take() when the current chunk has no room: a new chunk (or a run of
    // its own for a large block) from the pool.
    [[gnu::noinline]] void* refill(size_t size) noexcept;

    // Grows or shrinks the latest block in place; false when it cannot.
    bool resizeLast(void* block, size_t size) noexcept;

    // Puts `block` on the list of free blocks of its size when it is a
    // small block this arena handed out since its last reset and has not
    // been freed since; else nothing.
    void recycle(void* block) noexcept;

    // Chunks the arena holds: the index of the first chunk of a run, and the
    // number of chunks in it.
    struct Run {
        unsigned first;
        unsigned count;
    };

    std::vector<Run> _runs;
    // The next block of the current chunk, and the end of that chunk.
    char* _cursor = nullptr;
    char* _end = nullptr;
    // The latest block from the current chunk (for resize in place).
    char* _last = nullptr;
    size_t _capacity = 0;
    size_t _used = 0;
    // The account its chunks count to (toolbox/memory.h): the one current
    // when it took its first chunk since its last reset.
    Quillmere::Toolbox::Memory::Tag _account;
    // A block asked of the arena since its last reset came from malloc.
    bool _spilled = false;
    // Marks the blocks handed out since the last reset (in their headers),
    // so that a block freed late, from before it, is never taken for one of
    // them.
    uint32_t _epoch;
    // The free blocks of each size, by their size with header in steps of
    // 16 bytes; each holds the next in its first bytes.
    std::array<char*, 65> _free{};
    // Which lists hold a block: bit i - 1 for _free[i] (a block takes at
    // least one step, so _free[0] stays empty).
    uint64_t _nonEmpty = 0;
};

} // namespace Quillmere::XML
