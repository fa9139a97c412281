#include "toolbox/memory.h"

#include "toolbox/heapcount.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <mutex>
#include <pthread.h>

namespace Quillmere::Toolbox::Memory {

namespace Internal {

constinit thread_local Local local [[gnu::tls_model("initial-exec")]] = {0, 0, 0, unwatched, false};

constinit std::atomic<void (*)(int64_t)> observer{nullptr};

} // namespace Internal

namespace {

using Internal::local;

// An account's shared figures. Plain members read and written through
// atomic_ref: the table is in the program's zeroed data, initialised by no
// code (the allocator may count blocks before any constructor has run), so
// every figure's starting value is zero.
struct alignas(64) Slot {
    // Turned by every close: a block of an older generation is the
    // process's.
    uint32_t generation;
    uint32_t state;
    int64_t held;
    int64_t peak;
    // What it was admitted with, as its complement: zero is admitted
    // without a bound.
    uint64_t notAdmitted;
    // The figures at the stop.
    int64_t stopHeld;
    int64_t stopProcess;
    int64_t stopTotal;
    int64_t stopForRequests;
    // The next free slot (under the table's mutex).
    uint32_t next;
};

template <typename T>
std::atomic_ref<T> shared(T& figure) noexcept
{
    return std::atomic_ref<T>(figure);
}

constexpr auto relaxed = std::memory_order_relaxed;

constexpr uint32_t opened = 1;
constexpr uint32_t stoppedState = 2;

// Requests in progress are at most the prefetch count (65535) and those
// waiting for another try: a slot each, and the process's.
constexpr uint32_t slotCount = uint32_t(1) << 17;

// In the program's zeroed data: only the pages of slots in use are backed.
constinit Slot slots[slotCount] = {};
constinit std::mutex table;
// The slots ever handed out are below `used`; freed ones form a list.
constinit uint32_t used = 1;
constinit uint32_t freeList = 0;
// Read without the mutex by the figures that walk the open accounts.
constinit std::atomic<uint32_t> usedSeen{1};

constinit std::atomic<int64_t> wholeCount{0};
// What the process's count holds for requests (holdForRequests()).
constinit std::atomic<int64_t> forRequests{0};

constinit std::atomic<uint64_t> limitBytes{0};
// The most the whole count reached since the heap last gave back
// (resetHigh()).
constinit std::atomic<int64_t> wholeHigh{0};

uint64_t admittedOf(Slot& slot) noexcept { return ~shared(slot.notAdmitted).load(relaxed); }

// Raises `figure` (an atomic, or an atomic_ref) to `value` where it is
// below.
template <typename Figure>
void raise(Figure&& figure, int64_t value) noexcept
{
    int64_t seen = figure.load(relaxed);
    while (value > seen && !figure.compare_exchange_weak(seen, value, relaxed)) {
    }
}

// The slot that `tag` counts to now: its own while its generation holds,
// else the process's.
Slot& slotOf(uint32_t index, uint32_t generation) noexcept
{
    if (index == 0 || index >= slotCount) return slots[0];
    Slot& slot = slots[index];
    return shared(slot.generation).load(std::memory_order_acquire) == generation ? slot : slots[0];
}

// Stops `slot`, with the figures of the moment (its count, the whole count).
void stopAt(Slot& slot, int64_t held, int64_t total) noexcept
{
    if ((shared(slot.state).load(relaxed) & stoppedState) != 0) return;
    shared(slot.stopHeld).store(held, relaxed);
    shared(slot.stopProcess).store(shared(slots[0].held).load(relaxed), relaxed);
    shared(slot.stopTotal).store(total, relaxed);
    shared(slot.stopForRequests).store(forRequests.load(relaxed), relaxed);
    shared(slot.state).fetch_or(stoppedState, std::memory_order_release);
}

// Adds `bytes` to `slot` and the whole count, and looks at the limit when
// it grew.
void add(Slot& slot, int64_t bytes) noexcept
{
    int64_t const held = shared(slot.held).fetch_add(bytes, relaxed) + bytes;
    int64_t const total = wholeCount.fetch_add(bytes, relaxed) + bytes;
    if (bytes <= 0) return;
    raise(wholeHigh, total);
    if (&slot == &slots[0]) return;
    raise(shared(slot.peak), held);
    uint64_t const most = limitBytes.load(relaxed);
    if (most == 0 || total < static_cast<int64_t>(most)) return;
    if (held <= 0 || static_cast<uint64_t>(held) <= admittedOf(slot)) return;
    stopAt(slot, held, total);
}

// Whether `bytes` more for `slot` (the account `generation` of it) would
// take it past what it was admitted with while the whole count reaches the
// limit, or it has stopped already; stops it where they would. `pending`:
// what this thread has counted to it and not passed on yet.
bool claims(uint32_t index, uint32_t generation, int64_t pending, int64_t bytes) noexcept
{
    if (index == 0 || index >= slotCount) return false;
    uint64_t const most = limitBytes.load(relaxed);
    if (most == 0) return false;
    Slot& slot = slots[index];
    if (shared(slot.generation).load(std::memory_order_acquire) != generation) return false;
    if ((shared(slot.state).load(relaxed) & stoppedState) != 0) return true;
    int64_t const held = shared(slot.held).load(relaxed) + pending;
    int64_t const total = wholeCount.load(relaxed) + pending;
    if (total + bytes < static_cast<int64_t>(most)) return false;
    if (held + bytes <= 0 || static_cast<uint64_t>(held + bytes) <= admittedOf(slot)) return false;
    // Its figures with the block it was about to make: whether it passes
    // the limit by itself is judged with it.
    stopAt(slot, held + bytes, total + bytes);
    return true;
}

// Whether an account that holds `held` with `bytes` more passes `most` by
// itself, the whole count `total`, the process's `process`, of which it
// holds `forRequests` for requests: by its own count alone; or with the
// process's own beside it, judged so only where nothing else is in hand (no
// other request holds more than a 64th of the limit, nor the process for
// them), since what the process holds for others then (an answer still on
// its way, say) has not all been told apart: the request stops instead, and
// is judged again once it runs alone.
bool passesAlone(int64_t held, int64_t process, int64_t total, int64_t forRequests, uint64_t bytes,
                 uint64_t most) noexcept
{
    int64_t const own = std::max<int64_t>(0, held);
    if (bytes >= most || static_cast<uint64_t>(own) >= most - bytes) return true;
    int64_t const daemon = std::max<int64_t>(0, process - forRequests);
    if (static_cast<uint64_t>(own + daemon) < most - bytes) return false;
    int64_t const small = static_cast<int64_t>(most / 64);
    int64_t const others = total - own - std::max<int64_t>(0, process);
    return others <= small && forRequests <= small;
}

// A thread's end passes on what it counted: threads come and go (the
// broker connection's resolver is one per connection attempt), and each
// one's last figures would otherwise be lost for good. A key of the thread
// library's, whose destructor runs once the thread's own destructors have
// run; setting its value allocates nothing.
pthread_once_t endOnce = PTHREAD_ONCE_INIT;
pthread_key_t endKey;

void threadEnds(void*) noexcept
{
    flush();
    local.life = Internal::ended;
}

void makeEndKey() noexcept { pthread_key_create(&endKey, threadEnds); }

} // namespace

void Internal::add(uint32_t slot, uint32_t generation, int64_t bytes) noexcept
{
    Memory::add(slotOf(slot, generation), bytes);
}

void Internal::pendLate(int64_t bytes) noexcept
{
    if (local.life == ended) {
        add(local.slot, local.generation, bytes);
        return;
    }
    // Watched before the key is set, which may allocate in turn.
    local.life = watched;
    pthread_once(&endOnce, makeEndKey);
    pthread_setspecific(endKey, &local);
    pend(bytes);
}

Account::Account(uint64_t admitted) noexcept
{
    std::lock_guard<std::mutex> const lock(table);
    uint32_t index = 0;
    if (freeList != 0) {
        index = freeList;
        freeList = slots[index].next;
    } else if (used < slotCount) {
        index = used++;
        usedSeen.store(used, relaxed);
    } else {
        return;
    }
    Slot& slot = slots[index];
    // A free that raced with the last close may have left a remainder: it
    // belongs to the process, which took the balance over.
    int64_t const left = shared(slot.held).exchange(0, relaxed);
    if (left != 0) shared(slots[0].held).fetch_add(left, relaxed);
    shared(slot.peak).store(0, relaxed);
    shared(slot.notAdmitted).store(~uint64_t(admitted), relaxed);
    shared(slot.state).store(opened, std::memory_order_release);
    _tag = Tag{index, shared(slot.generation).load(relaxed)};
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
    shared(slot.generation).fetch_add(1, std::memory_order_acq_rel);
    int64_t const balance = shared(slot.held).exchange(0, relaxed);
    shared(slots[0].held).fetch_add(balance, relaxed);
    shared(slot.state).store(0, relaxed);
    slot.next = freeList;
    freeList = _tag.slot;
    _tag = process;
}

int64_t Account::held() const noexcept
{
    int64_t held = shared(slotOf(_tag.slot, _tag.generation).held).load(relaxed);
    if (local.slot == _tag.slot && local.generation == _tag.generation) held += local.pending;
    return held;
}

int64_t Account::peak() const noexcept
{
    if (_tag.slot == 0) return 0;
    return std::max(shared(slots[_tag.slot].peak).load(relaxed), held());
}

void Account::admit(uint64_t bytes) noexcept
{
    if (_tag.slot != 0) shared(slots[_tag.slot].notAdmitted).store(~uint64_t(bytes), relaxed);
}

uint64_t Account::admitted() const noexcept
{
    return _tag.slot != 0 ? admittedOf(slots[_tag.slot]) : UINT64_MAX;
}

bool Account::stopped() const noexcept
{
    return _tag.slot != 0 && (shared(slots[_tag.slot].state).load(std::memory_order_acquire) & stoppedState) != 0;
}

Stop Account::stop() const noexcept
{
    if (!stopped()) return Stop{};
    Slot& slot = slots[_tag.slot];
    return Stop{shared(slot.stopHeld).load(relaxed), shared(slot.stopProcess).load(relaxed),
                shared(slot.stopTotal).load(relaxed), shared(slot.stopForRequests).load(relaxed)};
}

bool Account::claims(uint64_t bytes) const noexcept
{
    int64_t const pending = local.slot == _tag.slot && local.generation == _tag.generation ? local.pending : 0;
    return Memory::claims(_tag.slot, _tag.generation, pending, static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX / 4)));
}

bool Account::alonePasses() const noexcept
{
    Stop const figures = stop();
    uint64_t const most = limitBytes.load(relaxed);
    if (!stopped() || most == 0) return false;
    return passesAlone(figures.held, figures.process, figures.total, figures.forRequests, 0, most);
}

uint64_t Account::room() const noexcept
{
    uint64_t const most = limitBytes.load(relaxed);
    if (_tag.slot == 0 || most == 0) return UINT64_MAX;
    if (stopped()) return 0;
    int64_t const pending = local.slot == _tag.slot && local.generation == _tag.generation ? local.pending : 0;
    int64_t const held = this->held();
    int64_t const total = wholeCount.load(relaxed) + pending;
    // claims() lets `bytes` pass while the whole count with them stays
    // below the limit, or its own count with them within what it was
    // admitted with.
    uint64_t const belowLimit = total < static_cast<int64_t>(most) ? most - static_cast<uint64_t>(total) - 1 : 0;
    uint64_t const admitted = admittedOf(slots[_tag.slot]);
    uint64_t const withinAdmitted =
        held <= 0 ? admitted : static_cast<uint64_t>(held) < admitted ? admitted - static_cast<uint64_t>(held) : 0;
    return std::max(belowLimit, withinAdmitted);
}

bool Account::wouldPassAlone(uint64_t bytes) const noexcept
{
    uint64_t const most = limitBytes.load(relaxed);
    if (_tag.slot == 0 || most == 0) return false;
    int64_t const pending = local.slot == _tag.slot && local.generation == _tag.generation ? local.pending : 0;
    return passesAlone(held(), processHeld(), total() + pending, forRequests.load(relaxed), bytes, most);
}

void Account::again(uint64_t admitted) noexcept
{
    if (_tag.slot == 0) return;
    Slot& slot = slots[_tag.slot];
    shared(slot.notAdmitted).store(~uint64_t(admitted), relaxed);
    shared(slot.peak).store(held(), relaxed);
    shared(slot.state).store(opened, std::memory_order_release);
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

int64_t fallen() noexcept { return wholeHigh.load(relaxed) - wholeCount.load(relaxed); }

void resetHigh() noexcept { wholeHigh.store(wholeCount.load(relaxed), relaxed); }

void limit(uint64_t bytes) noexcept { limitBytes.store(bytes, relaxed); }

uint64_t limit() noexcept { return limitBytes.load(relaxed); }

int64_t total() noexcept { return wholeCount.load(relaxed); }

int64_t processHeld() noexcept { return shared(slots[0].held).load(relaxed); }

void holdForRequests(int64_t bytes) noexcept { forRequests.fetch_add(bytes, relaxed); }

int64_t heldForRequests() noexcept { return forRequests.load(relaxed); }

int64_t requestsHeld() noexcept { return total() - processHeld(); }

int64_t largestRequest() noexcept
{
    int64_t largest = 0;
    uint32_t const end = usedSeen.load(relaxed);
    for (uint32_t index = 1; index < end; ++index) {
        Slot& slot = slots[index];
        if ((shared(slot.state).load(relaxed) & opened) == 0) continue;
        largest = std::max(largest, shared(slot.held).load(relaxed));
    }
    return largest;
}

Counting counting() noexcept
{
    constexpr size_t probe = size_t(64) << 10;
    Account account;
    if (!account.open()) return Counting{};
    Counting result;
    Scope const scope(account);
    // Kept from the compiler, which may leave out a block it sees unused.
    void* const own = ::operator new(probe, std::nothrow);
    asm volatile("" : : "r"(own) : "memory");
    flush();
    int64_t const afterOwn = account.held();
    result.own = own != nullptr && afterOwn >= static_cast<int64_t>(probe);
    void* const library = std::malloc(probe);
    asm volatile("" : : "r"(library) : "memory");
    flush();
    result.libraries = library != nullptr && account.held() - afterOwn >= static_cast<int64_t>(probe);
    std::free(library);
    ::operator delete(own);
    flush();
    return result;
}

void observe(void (*tell)(int64_t bytes)) noexcept { Internal::observer.store(tell, relaxed); }

} // namespace Quillmere::Toolbox::Memory
