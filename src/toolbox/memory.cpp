#include "toolbox/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's run time replaces the allocator; its hooks tell of every
// block (sanitizer/allocator_interface.h, which GCC does not install).
#define GLIMMERANT_SANITIZED_HEAP 1
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(void const volatile*, size_t),
                                              void (*onFree)(void const volatile*));
size_t __sanitizer_get_allocated_size(void const volatile* block);
}
#else
// The C library's allocator, under the program's own malloc (below).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}
#endif

namespace Quillmere::Toolbox::Memory {

namespace {

// A block's header: the tag of the account it counts to and what it counts.
// 16 bytes, so that the block after it keeps malloc's alignment, which is
// operator new's.
struct Header {
    uint32_t slot;
    uint32_t generation;
    int64_t bytes;
};
static_assert(sizeof(Header) == 16);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ == 16);

// An account's shared figures.
struct alignas(64) Slot {
    // Turned by every close: a block of an older generation is the
    // process's.
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> state{0};
    std::atomic<int64_t> held{0};
    std::atomic<int64_t> peak{0};
    std::atomic<uint64_t> admitted{UINT64_MAX};
    // The figures at the stop.
    std::atomic<int64_t> stopHeld{0};
    std::atomic<int64_t> stopProcess{0};
    std::atomic<int64_t> stopTotal{0};
    // The next free slot (under the table's mutex).
    uint32_t next = 0;
};

constexpr uint32_t opened = 1;
constexpr uint32_t stoppedState = 2;

// Requests in progress are at most the prefetch count (65535) and those
// waiting for another try: a slot each, and the process's.
constexpr uint32_t slotCount = uint32_t(1) << 17;

// In the program's zeroed data: only the pages of slots in use are backed.
constinit Slot slots[slotCount];
constinit std::mutex table;
// The slots ever handed out are below `used`; freed ones form a list.
constinit uint32_t used = 1;
constinit uint32_t freeList = 0;
// Read without the mutex by the figures that walk the open accounts.
constinit std::atomic<uint32_t> usedSeen{1};

constinit std::atomic<int64_t> wholeCount{0};
constinit std::atomic<uint64_t> limitBytes{0};

// What a thread counted and has not passed on, and to which account.
// `inside`: the thread is in operator new or delete, whose blocks count
// with their headers, not again where malloc is watched.
struct Local {
    uint32_t slot;
    uint32_t generation;
    int64_t pending;
    bool inside;
};

constinit thread_local Local local [[gnu::tls_model("initial-exec")]] = {0, 0, 0, false};

constexpr int64_t passOn = int64_t(256) << 10;

// Told of every block of the heap, where one is set (observe()).
constinit std::atomic<void (*)(int64_t)> observer{nullptr};

inline void observed(int64_t bytes) noexcept
{
#if !defined(GLIMMERANT_SANITIZED_HEAP)
    if (void (*const tell)(int64_t) = observer.load(std::memory_order_relaxed)) tell(bytes);
#else
    (void)bytes;
#endif
}

// The heap under operator new's blocks: blocks that count by their headers.
#if defined(GLIMMERANT_SANITIZED_HEAP)
inline void* rawMalloc(size_t size) noexcept
{
    local.inside = true;
    void* const block = std::malloc(size);
    local.inside = false;
    return block;
}
inline void* rawAligned(size_t alignment, size_t size) noexcept
{
    local.inside = true;
    void* const block = std::aligned_alloc(alignment, size);
    local.inside = false;
    return block;
}
inline void rawFree(void* block) noexcept
{
    local.inside = true;
    std::free(block);
    local.inside = false;
}
#else
inline void* rawMalloc(size_t size) noexcept { return __libc_malloc(size); }
inline void* rawAligned(size_t alignment, size_t size) noexcept { return __libc_memalign(alignment, size); }
inline void rawFree(void* block) noexcept { __libc_free(block); }
#endif

void raisePeak(Slot& slot, int64_t held) noexcept
{
    int64_t seen = slot.peak.load(std::memory_order_relaxed);
    while (held > seen && !slot.peak.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {
    }
}

// The slot that `tag` counts to now: its own while its generation holds,
// else the process's.
Slot& slotOf(uint32_t index, uint32_t generation) noexcept
{
    if (index == 0 || index >= slotCount) return slots[0];
    Slot& slot = slots[index];
    return slot.generation.load(std::memory_order_acquire) == generation ? slot : slots[0];
}

// Stops `slot`, with the figures of the moment (its count, the whole count).
void stopAt(Slot& slot, int64_t held, int64_t total) noexcept
{
    if ((slot.state.load(std::memory_order_relaxed) & stoppedState) != 0) return;
    slot.stopHeld.store(held, std::memory_order_relaxed);
    slot.stopProcess.store(slots[0].held.load(std::memory_order_relaxed), std::memory_order_relaxed);
    slot.stopTotal.store(total, std::memory_order_relaxed);
    slot.state.fetch_or(stoppedState, std::memory_order_release);
}

// Adds `bytes` to `slot` and the whole count, and looks at the limit when
// it grew.
void add(Slot& slot, int64_t bytes) noexcept
{
    int64_t const held = slot.held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t const total = wholeCount.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (bytes <= 0 || &slot == &slots[0]) return;
    raisePeak(slot, held);
    uint64_t const most = limitBytes.load(std::memory_order_relaxed);
    if (most == 0 || total < static_cast<int64_t>(most)) return;
    uint64_t const admitted = slot.admitted.load(std::memory_order_relaxed);
    if (held <= 0 || static_cast<uint64_t>(held) <= admitted) return;
    stopAt(slot, held, total);
}

// Whether `bytes` more for `slot` (the account `generation` of it) would
// take it past what it was admitted with while the whole count reaches the
// limit, or it has stopped already; stops it where they would. `pending`:
// what this thread has counted to it and not passed on yet.
bool claims(uint32_t index, uint32_t generation, int64_t pending, int64_t bytes) noexcept
{
    if (index == 0 || index >= slotCount) return false;
    uint64_t const most = limitBytes.load(std::memory_order_relaxed);
    if (most == 0) return false;
    Slot& slot = slots[index];
    if (slot.generation.load(std::memory_order_acquire) != generation) return false;
    if ((slot.state.load(std::memory_order_relaxed) & stoppedState) != 0) return true;
    int64_t const held = slot.held.load(std::memory_order_relaxed) + pending;
    int64_t const total = wholeCount.load(std::memory_order_relaxed) + pending;
    if (total + bytes < static_cast<int64_t>(most)) return false;
    if (held + bytes <= 0 || static_cast<uint64_t>(held + bytes) <= slot.admitted.load(std::memory_order_relaxed)) {
        return false;
    }
    // Its figures with the block it was about to make: whether it passes
    // the limit by itself is judged with it.
    stopAt(slot, held + bytes, total + bytes);
    return true;
}

inline void counted(Header const& header) noexcept
{
    if (header.slot == local.slot && header.generation == local.generation) {
        local.pending += header.bytes;
        if (local.pending > passOn) flush();
    } else {
        add(slotOf(header.slot, header.generation), header.bytes);
    }
}

inline void credited(Header const& header) noexcept
{
    if (header.slot == local.slot && header.generation == local.generation) {
        local.pending -= header.bytes;
        if (local.pending < -passOn) flush();
    } else {
        add(slotOf(header.slot, header.generation), -header.bytes);
    }
}

// A block's header for `size` bytes made on this thread, counted to the
// thread's account.
inline void stamp(Header& header, size_t size) noexcept
{
    header.slot = local.slot;
    header.generation = local.generation;
    header.bytes = Memory::counted(size);
    counted(header);
    observed(header.bytes);
}

// The block of `header` going: credited to the account that made it.
inline void unstamp(Header const& header) noexcept
{
    credited(header);
    observed(-header.bytes);
}

// A counted block of `size` bytes from malloc, or null.
inline void* take(size_t size) noexcept
{
    if (size > SIZE_MAX - 64) return nullptr;
    auto* const header = static_cast<Header*>(rawMalloc(size + sizeof(Header)));
    if (header == nullptr) return nullptr;
    stamp(*header, size);
    return header + 1;
}

inline void give(void* block) noexcept
{
    if (block == nullptr) return;
    Header* const header = static_cast<Header*>(block) - 1;
    unstamp(*header);
    rawFree(header);
}

// A counted block of `size` bytes aligned to `alignment` (more than 16),
// with its header right before it; null when there is no memory.
void* takeAligned(size_t size, size_t alignment) noexcept
{
    if (size > SIZE_MAX - 2 * alignment) return nullptr;
    size_t const whole = (size + alignment + alignment - 1) & ~(alignment - 1);
    auto* const base = static_cast<char*>(rawAligned(alignment, whole));
    if (base == nullptr) return nullptr;
    char* const block = base + alignment;
    stamp(*(reinterpret_cast<Header*>(block) - 1), whole - sizeof(Header));
    return block;
}

void giveAligned(void* block, size_t alignment) noexcept
{
    if (block == nullptr) return;
    unstamp(*(static_cast<Header*>(block) - 1));
    rawFree(static_cast<char*>(block) - alignment);
}

// operator new's way: the new handler is asked until there is memory or
// none is set.
void* takeAlignedOrThrow(size_t size, size_t alignment)
{
    for (;;) {
        void* const block = alignment <= sizeof(Header) ? take(size) : takeAligned(size, alignment);
        if (block != nullptr) return block;
        std::new_handler const handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* takeOrThrow(size_t size) { return takeAlignedOrThrow(size, sizeof(Header)); }

void giveAlignedAny(void* block, size_t alignment) noexcept
{
    if (alignment <= sizeof(Header)) give(block);
    else giveAligned(block, alignment);
}

// A block of the heap made or freed by anything but operator new and
// delete (the C libraries' blocks): it counts to the account current on the
// thread that makes or frees it, with what the heap takes for it.
inline void heapAdded(int64_t bytes) noexcept
{
    local.pending += bytes;
    if (local.pending > passOn) flush();
}

inline void heapRemoved(int64_t bytes) noexcept
{
    local.pending -= bytes;
    if (local.pending < -passOn) flush();
}

#if defined(GLIMMERANT_SANITIZED_HEAP)

int64_t chunkOf(size_t size) noexcept
{
    uint64_t const bytes = (uint64_t(size) + 8 + 15) & ~uint64_t(15);
    return static_cast<int64_t>(bytes < 32 ? 32 : bytes);
}

void onMalloc(void const volatile* block, size_t size)
{
    if (block != nullptr && !local.inside) heapAdded(chunkOf(size));
}

// Before the block is freed, while the sanitizer still knows its size.
void onFree(void const volatile* block)
{
    if (block != nullptr && !local.inside) heapRemoved(chunkOf(__sanitizer_get_allocated_size(block)));
}

[[maybe_unused]] int const hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

#endif

} // namespace

Account::Account(uint64_t admitted) noexcept
{
    std::lock_guard<std::mutex> const lock(table);
    uint32_t index = 0;
    if (freeList != 0) {
        index = freeList;
        freeList = slots[index].next;
    } else if (used < slotCount) {
        index = used++;
        usedSeen.store(used, std::memory_order_relaxed);
    } else {
        return;
    }
    Slot& slot = slots[index];
    // A free that raced with the last close may have left a remainder: it
    // belongs to the process, which took the balance over.
    int64_t const left = slot.held.exchange(0, std::memory_order_relaxed);
    if (left != 0) slots[0].held.fetch_add(left, std::memory_order_relaxed);
    slot.peak.store(0, std::memory_order_relaxed);
    slot.admitted.store(admitted, std::memory_order_relaxed);
    slot.state.store(opened, std::memory_order_release);
    _tag = Tag{index, slot.generation.load(std::memory_order_relaxed)};
}

Account::Account(Account&& other) noexcept : _tag(other._tag) { other._tag = process; }

Account& Account::operator=(Account&& other) noexcept
{
    if (this != &other) {
        close();
        _tag = other._tag;
        other._tag = process;
    }
    return *this;
}

Account::~Account() { close(); }

void Account::close() noexcept
{
    if (_tag.slot == 0) return;
    // What this thread counted to it goes to it first.
    if (local.slot == _tag.slot && local.generation == _tag.generation) flush();
    std::lock_guard<std::mutex> const lock(table);
    Slot& slot = slots[_tag.slot];
    slot.generation.fetch_add(1, std::memory_order_acq_rel);
    int64_t const balance = slot.held.exchange(0, std::memory_order_relaxed);
    slots[0].held.fetch_add(balance, std::memory_order_relaxed);
    slot.state.store(0, std::memory_order_relaxed);
    slot.next = freeList;
    freeList = _tag.slot;
    _tag = process;
}

int64_t Account::held() const noexcept
{
    int64_t held = slotOf(_tag.slot, _tag.generation).held.load(std::memory_order_relaxed);
    if (local.slot == _tag.slot && local.generation == _tag.generation) held += local.pending;
    return held;
}

int64_t Account::peak() const noexcept
{
    if (_tag.slot == 0) return 0;
    return std::max(slots[_tag.slot].peak.load(std::memory_order_relaxed), held());
}

void Account::admit(uint64_t bytes) noexcept
{
    if (_tag.slot != 0) slots[_tag.slot].admitted.store(bytes, std::memory_order_relaxed);
}

uint64_t Account::admitted() const noexcept
{
    return _tag.slot != 0 ? slots[_tag.slot].admitted.load(std::memory_order_relaxed) : UINT64_MAX;
}

bool Account::stopped() const noexcept
{
    return _tag.slot != 0 && (slots[_tag.slot].state.load(std::memory_order_acquire) & stoppedState) != 0;
}

Stop Account::stop() const noexcept
{
    if (!stopped()) return Stop{};
    Slot const& slot = slots[_tag.slot];
    return Stop{slot.stopHeld.load(std::memory_order_relaxed), slot.stopProcess.load(std::memory_order_relaxed),
                slot.stopTotal.load(std::memory_order_relaxed)};
}

bool Account::claims(uint64_t bytes) const noexcept
{
    int64_t const pending = local.slot == _tag.slot && local.generation == _tag.generation ? local.pending : 0;
    return Memory::claims(_tag.slot, _tag.generation, pending, static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX / 4)));
}

bool Account::alonePasses() const noexcept
{
    Stop const figures = stop();
    uint64_t const most = limitBytes.load(std::memory_order_relaxed);
    return stopped() && most != 0 && figures.held + std::max<int64_t>(0, figures.process) >= static_cast<int64_t>(most);
}

void Account::again(uint64_t admitted) noexcept
{
    if (_tag.slot == 0) return;
    Slot& slot = slots[_tag.slot];
    slot.admitted.store(admitted, std::memory_order_relaxed);
    slot.peak.store(held(), std::memory_order_relaxed);
    slot.state.store(opened, std::memory_order_release);
}

Scope::Scope(Tag tag) noexcept : _previous{local.slot, local.generation}
{
    if (tag.slot == local.slot && tag.generation == local.generation) return;
    flush();
    local.slot = tag.slot;
    local.generation = tag.generation;
}

Scope::~Scope()
{
    if (_previous.slot == local.slot && _previous.generation == local.generation) return;
    flush();
    local.slot = _previous.slot;
    local.generation = _previous.generation;
}

Tag current() noexcept { return Tag{local.slot, local.generation}; }

void flush() noexcept
{
    int64_t const pending = local.pending;
    if (pending == 0) return;
    local.pending = 0;
    add(slotOf(local.slot, local.generation), pending);
}

void charge(Tag tag, int64_t bytes) noexcept
{
    if (bytes == 0) return;
    add(slotOf(tag.slot, tag.generation), bytes);
}

void limit(uint64_t bytes) noexcept { limitBytes.store(bytes, std::memory_order_relaxed); }

uint64_t limit() noexcept { return limitBytes.load(std::memory_order_relaxed); }

int64_t total() noexcept { return wholeCount.load(std::memory_order_relaxed); }

int64_t processHeld() noexcept { return slots[0].held.load(std::memory_order_relaxed); }

int64_t requestsHeld() noexcept { return total() - processHeld(); }

int64_t largestRequest() noexcept
{
    int64_t largest = 0;
    uint32_t const end = usedSeen.load(std::memory_order_relaxed);
    for (uint32_t index = 1; index < end; ++index) {
        Slot const& slot = slots[index];
        if ((slot.state.load(std::memory_order_relaxed) & opened) == 0) continue;
        largest = std::max(largest, slot.held.load(std::memory_order_relaxed));
    }
    return largest;
}

void observe(void (*tell)(int64_t bytes)) noexcept { observer.store(tell, std::memory_order_relaxed); }

} // namespace Quillmere::Toolbox::Memory

// The program's operator new and delete: every block counted (see
// memory.h). Replacing them is the one way to see the allocations of the
// standard library's containers and of everything built on them.

namespace Memory = Quillmere::Toolbox::Memory;

void* operator new(size_t size) { return Memory::takeOrThrow(size); }
void* operator new[](size_t size) { return Memory::takeOrThrow(size); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return Memory::take(size); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return Memory::take(size); }
void* operator new(size_t size, std::align_val_t alignment)
{
    return Memory::takeAlignedOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return Memory::takeAlignedOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    size_t const bytes = static_cast<size_t>(alignment);
    return bytes <= 16 ? Memory::take(size) : Memory::takeAligned(size, bytes);
}
void* operator new[](size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    size_t const bytes = static_cast<size_t>(alignment);
    return bytes <= 16 ? Memory::take(size) : Memory::takeAligned(size, bytes);
}

void operator delete(void* block) noexcept { Memory::give(block); }
void operator delete[](void* block) noexcept { Memory::give(block); }
void operator delete(void* block, size_t) noexcept { Memory::give(block); }
void operator delete[](void* block, size_t) noexcept { Memory::give(block); }
void operator delete(void* block, std::nothrow_t const&) noexcept { Memory::give(block); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { Memory::give(block); }
void operator delete(void* block, std::align_val_t alignment) noexcept
{
    Memory::giveAlignedAny(block, static_cast<size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment) noexcept
{
    Memory::giveAlignedAny(block, static_cast<size_t>(alignment));
}
void operator delete(void* block, size_t, std::align_val_t alignment) noexcept
{
    Memory::giveAlignedAny(block, static_cast<size_t>(alignment));
}
void operator delete[](void* block, size_t, std::align_val_t alignment) noexcept
{
    Memory::giveAlignedAny(block, static_cast<size_t>(alignment));
}
void operator delete(void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    Memory::giveAlignedAny(block, static_cast<size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    Memory::giveAlignedAny(block, static_cast<size_t>(alignment));
}

#if !defined(GLIMMERANT_SANITIZED_HEAP)

// The program's malloc, in a build without a sanitizer: every call passes on
// to the C library's, and the block counts to the account current on the
// thread (the C libraries' blocks: the JSON library's values, the editor's
// and the image library's). The C library and every library the program
// loads call it too. A block counts its chunk as glibc's heap has it: its
// usable size and the 8 bytes of its header.

namespace {

inline int64_t chunkOf(void* block) noexcept { return static_cast<int64_t>(malloc_usable_size(block) + 8); }

inline void* made(void* block) noexcept
{
    if (block != nullptr) {
        int64_t const bytes = chunkOf(block);
        Memory::heapAdded(bytes);
        Memory::observed(bytes);
    }
    return block;
}

inline void going(void* block) noexcept
{
    if (block != nullptr) {
        int64_t const bytes = chunkOf(block);
        Memory::heapRemoved(bytes);
        Memory::observed(-bytes);
    }
}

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

extern "C" {

void* malloc(size_t size) { return made(__libc_malloc(size)); }

void* calloc(size_t count, size_t size) { return made(__libc_calloc(count, size)); }

void* realloc(void* block, size_t size)
{
    if (block == nullptr) return malloc(size);
    // The old block's size is read before it may go; a failed realloc
    // leaves it as it was.
    int64_t const before = chunkOf(block);
    void* const moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) return nullptr;
    Memory::heapRemoved(before);
    Memory::observed(-before);
    return made(moved);
}

void free(void* block)
{
    going(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) { return made(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22; // EINVAL
    void* const block = memalign(alignment, size);
    if (block == nullptr) return 12; // ENOMEM
    *result = block;
    return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }

void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t(4095)); }

} // extern "C"

#endif
