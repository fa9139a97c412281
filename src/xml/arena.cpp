#include "toolbox/sanitizer.h"
#include "xml/arena.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>

#if GLIMMERANT_ASAN
#include <sanitizer/asan_interface.h>
#define GLIMMERANT_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define GLIMMERANT_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define GLIMMERANT_POISON(address, size) ((void)(address), (void)(size))
#define GLIMMERANT_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace Quillmere::XML {

namespace {

constexpr size_t chunkSize = Arena::chunkSize;
// Blocks start on this boundary, as malloc's do; the size of a block sits
// in the 8 bytes before it.
constexpr size_t alignment = 16;
constexpr size_t header = sizeof(size_t);
// A block larger than this gets a run of chunks of its own, so that it
// does not leave most of a chunk unused.
constexpr size_t ownRun = chunkSize / 4;

constexpr size_t mostChunks = Arena::largestRange / chunkSize;
constexpr size_t words = mostChunks / 64;

constexpr size_t roundUp(size_t size) { return (size + alignment - 1) & ~(alignment - 1); }

// How many sizes larger than its own a block may be taken from the free
// blocks of (each 16 bytes larger).
constexpr size_t reuseSpan = 4;

// The range's bounds, read by every release of libxml2 on any thread; set
// once, before libxml2 may allocate.
std::atomic<uintptr_t> rangeBegin{0};
std::atomic<uintptr_t> rangeEnd{0};

// The chunks of the range: the first `top` are read-write (the rest is
// reserved without access and opened as needed). Of those, the ones no
// arena holds are free, and of the free ones those not given back to the
// system are backed; each held one names its arena. Trivially destructible,
// so that arenas and libxml2's own clean-up may still use it while the
// process exits.
struct Pool {
    std::mutex mutex;
    char* base = nullptr;
    size_t chunks = 0;
    size_t top = 0;
    uint64_t free[words] = {};
    uint64_t backed[words] = {};
    // The arena that holds each chunk (null for a free one): written under
    // the mutex, read by Arena::frees() on the holder's thread without it.
    std::atomic<Arena*> owners[mostChunks] = {};
    size_t keep = size_t(64) << 20;
    std::atomic<size_t> held{0};
    std::atomic<size_t> resident{0};

    // The free chunks still backed change by `bytes`: memory the process
    // keeps for the next arenas, counted as the process's own, and as held
    // for requests (the next one's trees take them, without more memory).
    void countBacked(int64_t bytes)
    {
        resident += static_cast<size_t>(bytes);
        Toolbox::Memory::charge(Toolbox::Memory::process, bytes);
        Toolbox::Memory::holdForRequests(bytes);
    }

    static bool test(uint64_t const* bits, size_t index) { return (bits[index / 64] >> (index % 64) & 1) != 0; }
    static void set(uint64_t* bits, size_t index) { bits[index / 64] |= uint64_t(1) << (index % 64); }
    static void clear(uint64_t* bits, size_t index) { bits[index / 64] &= ~(uint64_t(1) << (index % 64)); }

    char* address(size_t index) const { return base + index * chunkSize; }

    // The lowest chunk set in `bits`, or `chunks` for none.
    size_t lowest(uint64_t const* bits) const
    {
        for (size_t word = 0; word * 64 < top; ++word) {
            if (bits[word] != 0) return word * 64 + static_cast<size_t>(__builtin_ctzll(bits[word]));
        }
        return chunks;
    }

    // The first of `count` free chunks in a row below `top`, or `chunks`.
    size_t freeRun(size_t count) const
    {
        size_t run = 0;
        for (size_t index = 0; index < top; ++index) {
            if (run == 0 && index % 64 == 0 && free[index / 64] == 0) {
                index += 63;
                continue;
            }
            run = test(free, index) ? run + 1 : 0;
            if (run == count) return index + 1 - count;
        }
        return chunks;
    }

    // Opens `count` more chunks at the top for reading and writing; false
    // when the range is used up or the system refuses.
    bool grow(size_t count)
    {
        if (count > chunks - top) return false;
        char* const at = address(top);
        if (mprotect(at, count * chunkSize, PROT_READ | PROT_WRITE) != 0) return false;
        GLIMMERANT_POISON(at, count * chunkSize);
        for (size_t index = top; index < top + count; ++index) {
            set(free, index);
            set(backed, index);
        }
        top += count;
        countBacked(static_cast<int64_t>(count * chunkSize));
        return true;
    }

    // Takes `count` chunks in a row for `owner`; the index of the first, or
    // `chunks` when there are none.
    size_t take(size_t count, Arena* owner)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (chunks == 0) return chunks;
        size_t first = chunks;
        if (count == 1) {
            // Memory that is still backed first: it costs no page faults.
            first = lowest(backed);
            if (first == chunks) first = lowest(free);
        } else {
            first = freeRun(count);
        }
        if (first == chunks) {
            // The free chunks just below the top start the run.
            size_t tail = 0;
            while (tail < count && tail < top && test(free, top - 1 - tail)) ++tail;
            if (!grow(count - tail)) return chunks;
            first = top - count;
        }
        for (size_t index = first; index < first + count; ++index) {
            clear(free, index);
            owners[index].store(owner, std::memory_order_relaxed);
            if (test(backed, index)) {
                clear(backed, index);
                countBacked(-static_cast<int64_t>(chunkSize));
            }
        }
        held += count * chunkSize;
        return first;
    }

    // Takes back `count` chunks from `first` on.
    void give(size_t first, size_t count)
    {
        GLIMMERANT_POISON(address(first), count * chunkSize);
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t index = first; index < first + count; ++index) {
            set(free, index);
            set(backed, index);
            owners[index].store(nullptr, std::memory_order_relaxed);
        }
        held -= count * chunkSize;
        countBacked(static_cast<int64_t>(count * chunkSize));
        if (resident > keep) trim(keep);
    }

    // Gives backed free chunks back to the system, the highest first, until
    // at most `bytes` of them are left. REQUIRES: the mutex is held.
    void trim(size_t bytes)
    {
        size_t index = top;
        while (resident > bytes && index > 0) {
            --index;
            if (!test(backed, index)) continue;
            // The run of backed chunks that ends here, as far as needed.
            size_t first = index;
            while (first > 0 && test(backed, first - 1) && resident - (index + 1 - first) * chunkSize > bytes) {
                --first;
            }
            size_t const count = index + 1 - first;
            // The chunks stay mapped (membership stays right); their pages
            // read as zeros from now on.
            madvise(address(first), count * chunkSize, MADV_DONTNEED);
            for (size_t chunk = first; chunk <= index; ++chunk) clear(backed, chunk);
            countBacked(-static_cast<int64_t>(count * chunkSize));
            index = first;
        }
    }
};

constinit Pool pool;

// Read by every allocation of libxml2: the initial-exec model makes that a
// plain load (the library is linked into the program, never loaded later,
// where the default model of position-independent code calls into the
// dynamic loader each time).
constinit thread_local Arena* currentArena [[gnu::tls_model("initial-exec")]] = nullptr;

// A block's header: its size in the low bits, and above them the epoch of
// the arena that handed it out (or `freed` once it is on a list of free
// blocks).
constexpr int sizeBits = 40;
constexpr size_t sizeMask = (size_t(1) << sizeBits) - 1;
constexpr uint32_t epochMask = 0xFFFFFF;
constexpr uint32_t freed = epochMask;

size_t& headerOf(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - header); }
size_t sizeOf(void* block) { return headerOf(block) & sizeMask; }
void mark(void* block, size_t size, uint32_t epoch) { headerOf(block) = size | (size_t(epoch) << sizeBits); }

// Epochs handed to arenas at their making and every reset; `freed` is none.
std::atomic<uint32_t> epochs{0};
uint32_t nextEpoch() noexcept { return epochs.fetch_add(1, std::memory_order_relaxed) % freed; }

// Whether the header before `block` is readable: blocks never handed out,
// and those of a reset arena, are poisoned under AddressSanitizer.
bool headerReadable(void const* block) noexcept
{
#if GLIMMERANT_ASAN
    return !__asan_address_is_poisoned(static_cast<char const*>(block) - header);
#else
    (void)block;
    return true;
#endif
}

// Run where an arena stops being used (leaving()); set once, read by every
// scope that goes.
std::atomic<void (*)()> leavingFunction{nullptr};

void left() noexcept
{
    if (void (*const function)() = leavingFunction.load(std::memory_order_acquire)) {
        Arena::Scope const none(nullptr);
        function();
    }
}

} // namespace

Arena::Scope::Scope(Arena* arena) noexcept : _previous(currentArena) { currentArena = arena; }

Arena::Scope::~Scope()
{
    Arena* const leaving = currentArena;
    currentArena = _previous;
    if (leaving != nullptr && leaving != _previous) left();
}

Arena::Arena() noexcept : _epoch(nextEpoch()) {}

Arena::~Arena()
{
    // A scope that outlives its arena would hand out returned memory.
    if (currentArena == this) currentArena = nullptr;
    reset();
}

void Arena::reset() noexcept
{
    if (_runs.empty()) return;
    left();
    for (Run const& run : _runs) pool.give(run.first, run.count);
    Quillmere::Toolbox::Memory::charge(_account, -static_cast<int64_t>(_capacity));
    _runs.clear();
    _cursor = _end = _last = nullptr;
    _capacity = 0;
    _used = 0;
    _spilled = false;
    _free.fill(nullptr);
    _nonEmpty = 0;
    _epoch = nextEpoch();
}

static_assert(Arena::largestReused / alignment <= 64, "a list of free blocks for each bit of the mask");

inline void* Arena::take(size_t size) noexcept
{
    size_t const step = roundUp(size + header);
    if (step <= largestReused) {
        // A free block of this size, or one a little larger: libxml2 often
        // makes a block and then grows it a little (the text of an error),
        // so the blocks it frees are a step or two larger than those it asks
        // for. A reused block keeps all its room as its size, so that it
        // grows in place.
        // Most often no list within reach holds one: one look at the mask.
        uint64_t const near = (_nonEmpty >> (step / alignment - 1)) & ((uint64_t{1} << (reuseSpan + 1)) - 1);
        if (near != 0) {
            size_t const index = step / alignment + static_cast<size_t>(__builtin_ctzll(near));
            char* const reused = _free[index];
            size_t const room = index * alignment - header;
            GLIMMERANT_UNPOISON(reused, room);
            _free[index] = *reinterpret_cast<char**>(reused);
            if (_free[index] == nullptr) _nonEmpty &= ~(uint64_t{1} << (index - 1));
            mark(reused, room, _epoch);
            return reused;
        }
    }
    // The cursor may stand past the end once a block ended on the chunk's
    // last bytes (the next block's size would go before it).
    char* const block = _cursor;
    if (block >= _end || size > static_cast<size_t>(_end - block)) return refill(size);
    GLIMMERANT_UNPOISON(block - header, size + header);
    mark(block, size, _epoch);
    _cursor = block + step;
    _used += step;
    _last = block;
    return block;
}

void* Arena::refill(size_t size) noexcept
{
    if (size > chunkSize * pool.chunks) return nullptr;
    bool const own = size + alignment > ownRun;
    size_t const count = own ? (size + alignment + chunkSize - 1) / chunkSize : 1;
    try {
        if (_runs.size() == _runs.capacity()) _runs.reserve(_runs.empty() ? 16 : 2 * _runs.size());
    } catch (...) {
        return nullptr;
    }
    size_t const first = pool.take(count, this);
    if (first == pool.chunks) return nullptr;
    // The chunks count to the request whose trees lie in them, whichever
    // thread lets them go.
    if (_runs.empty()) _account = Quillmere::Toolbox::Memory::current();
    _runs.push_back(Run{static_cast<unsigned>(first), static_cast<unsigned>(count)});
    _capacity += count * chunkSize;
    Quillmere::Toolbox::Memory::charge(_account, static_cast<int64_t>(count * chunkSize));
    char* const block = pool.address(first) + alignment;
    if (own) {
        GLIMMERANT_UNPOISON(block - header, size + header);
        mark(block, size, _epoch);
        _used += size + alignment;
        return block;
    }
    _cursor = block;
    _end = pool.address(first) + chunkSize;
    return take(size);
}

bool Arena::resizeLast(void* block, size_t size) noexcept
{
    char* const at = static_cast<char*>(block);
    if (at != _last || size > static_cast<size_t>(_end - at)) return false;
    size_t const before = sizeOf(block);
    if (size < before) GLIMMERANT_POISON(at + size, before - size);
    else GLIMMERANT_UNPOISON(at, size);
    mark(block, size, _epoch);
    char* const cursor = at + roundUp(size + header);
    _used = _used + static_cast<size_t>(cursor - at) - static_cast<size_t>(_cursor - at);
    _cursor = cursor;
    return true;
}

void Arena::recycle(void* block) noexcept
{
    auto const offset = reinterpret_cast<uintptr_t>(block) - rangeBegin.load(std::memory_order_relaxed);
    if (pool.owners[offset / chunkSize].load(std::memory_order_relaxed) != this) return;
    // Only a block handed out since the last reset, and freed once: a late
    // free of an older block (or a second free) could name memory in use.
    if (!headerReadable(block)) return;
    size_t const value = headerOf(block);
    if (value >> sizeBits != _epoch) return;
    size_t const step = roundUp((value & sizeMask) + header);
    if (step > largestReused) return;
    mark(block, value & sizeMask, freed);
    // A block smaller than a pointer has room for one all the same: blocks
    // take at least a 16-byte step.
    GLIMMERANT_UNPOISON(block, step - header);
    char*& first = _free[step / alignment];
    *static_cast<char**>(block) = first;
    first = static_cast<char*>(block);
    _nonEmpty |= uint64_t{1} << (step / alignment - 1);
    GLIMMERANT_POISON(block, step - header);
}

Arena* Arena::current() noexcept { return currentArena; }

bool Arena::contains(void const* pointer) noexcept
{
    auto const address = reinterpret_cast<uintptr_t>(pointer);
    return address >= rangeBegin.load(std::memory_order_relaxed) && address < rangeEnd.load(std::memory_order_relaxed);
}

bool Arena::enabled() noexcept { return rangeEnd.load(std::memory_order_relaxed) != 0; }

bool Arena::frees(void const* pointer) noexcept
{
    if (!contains(pointer)) return false;
    auto const offset = reinterpret_cast<uintptr_t>(pointer) - rangeBegin.load(std::memory_order_relaxed);
    Arena const* const owner = pool.owners[offset / chunkSize].load(std::memory_order_relaxed);
    return owner != nullptr && !owner->_spilled;
}

void Arena::leaving(void (*function)()) noexcept { leavingFunction.store(function, std::memory_order_release); }

size_t Arena::held() noexcept { return pool.held; }

size_t Arena::resident() noexcept { return pool.resident; }

void Arena::keep(size_t bytes) noexcept
{
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.keep = bytes;
    if (pool.resident > bytes) pool.trim(bytes);
}

void Arena::trim(size_t bytes) noexcept
{
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.trim(bytes);
}

size_t Arena::rangeFor(uint64_t limit) noexcept
{
    if (limit == RLIM_INFINITY) return largestRange;
    size_t const quarter = std::min<uint64_t>(limit / 4, largestRange) / chunkSize * chunkSize;
    return quarter >= smallestRange ? quarter : 0;
}

size_t Arena::range() noexcept
{
    return rangeEnd.load(std::memory_order_relaxed) - rangeBegin.load(std::memory_order_relaxed);
}

bool Arena::reserve() noexcept
{
    static bool const reserved = [] {
        rlimit limit{};
        uint64_t const bound = getrlimit(RLIMIT_AS, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
        // Address space only: no access, so nothing is committed or counted
        // against the system's memory until chunks are opened. What is
        // mapped already counts against the limit too, so a smaller range
        // may be all there is room for.
        for (size_t size = rangeFor(bound); size >= smallestRange; size = size / 2 / chunkSize * chunkSize) {
            void* const range = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (range == MAP_FAILED) continue;
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.base = static_cast<char*>(range);
            pool.chunks = size / chunkSize;
            rangeBegin.store(reinterpret_cast<uintptr_t>(range));
            rangeEnd.store(reinterpret_cast<uintptr_t>(range) + size);
            return true;
        }
        return false;
    }();
    return reserved;
}

void* Arena::allocate(size_t size) noexcept
{
    if (Arena* const arena = currentArena) {
        if (void* const block = arena->take(size)) return block;
        // Its trees now hold a block that only a walk finds and frees.
        arena->_spilled = true;
    }
    return std::malloc(size);
}

void Arena::release(void* block) noexcept
{
    if (!contains(block)) return std::free(block);
    if (Arena* const arena = currentArena) arena->recycle(block);
}

void* Arena::resize(void* block, size_t size) noexcept
{
    if (block == nullptr) return allocate(size);
    if (!contains(block)) return std::realloc(block, size);
    if (Arena* const arena = currentArena; arena != nullptr && arena->resizeLast(block, size)) return block;
    size_t const before = sizeOf(block);
    if (size <= before) return block;
    void* const moved = allocate(size);
    if (moved != nullptr) {
        std::memcpy(moved, block, before);
        release(block);
    }
    return moved;
}

char* Arena::duplicate(char const* text) noexcept
{
    if (text == nullptr) return nullptr;
    size_t const size = std::strlen(text) + 1;
    void* const copy = allocate(size);
    if (copy != nullptr) std::memcpy(copy, text, size);
    return static_cast<char*>(copy);
}

} // namespace Quillmere::XML
