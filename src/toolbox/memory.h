#pragma once

#include <cstddef>
#include <cstdint>

// What the process's memory is held for, counted as it is allocated: every
// block of the heap counts to an account as it is made, and its free is
// credited back. The process has an account of its own, current wherever no
// other is (what outlives requests: caches, pools, kept connections, the
// broker's buffers); each request in progress has one (Account), made
// current around the work done for it (Scope). Memory that is not on the
// heap (the chunks of libxml2's arenas, say) is counted with charge().
//
// How a block finds its account, in a program that links the counting
// allocator (allocator.cpp, an object of its own: the daemon, its tests and
// the benchmarks that measure it; elsewhere the C library's allocator is
// left alone and an account counts only what is charged to it):
//   - the program's own blocks (operator new and delete, which it
//     replaces: every container, string and object of the program) carry a
//     16-byte header with the account's tag (its slot and the slot's
//     generation) and the bytes they count, so that a free is credited to
//     the account that made the block, on whichever thread it goes; a block
//     freed after its account has closed counts to the process, whose count
//     took over the account's balance at its close (what a request leaves
//     behind, a template it put in the cache, say, is the process's from
//     then on);
//   - the C libraries' blocks (the JSON library's values, and those of the
//     libraries opened at run time, whose calls reach the program's malloc:
//     malloc and free, which it replaces too, or watches through the
//     sanitizer's hooks in a sanitized build) count to the account current
//     on the thread that makes them, and are credited to the one current
//     where they are freed: a request's are made and freed inside its own
//     work. The whole count is exact either way; what a request's count
//     lacks or has beyond its own (a cached block it evicts, say) goes to
//     the process when it closes.
// A block counts what glibc's heap takes for it: its size (with the header)
// plus malloc's own 8 bytes, rounded up to 16, at least 32.
//
// The limit: once set (limit()), an account whose count passes what it was
// admitted with while the whole count (every account's, the process's too)
// is at or above the limit is stopped: it records the figures of that
// moment, and the work of its request ends at its next look at its budget
// (Toolbox::Budget looks at stopped()). Allocations themselves never fail
// for it: a parser in the middle of a tree cannot stop there, a C library's
// malloc cannot be refused, and much of the program frees and writes in
// destructors, which may not throw; the budget's next look can. Where a
// large block is about to be made whose size is known, claims() is such a
// look with the block counted in: it stops the account before the block is
// made, where the block would.
//
// Cost: an allocation or a free whose account is the thread's current one
// adds to a count of the thread's own, which goes to the shared counts once
// it passes 256 KiB either way, when the thread's account changes, and at
// the thread's end (once its own destructors have run; what it frees after
// that goes to the shared counts at once): the counts lag each thread by
// that much at the most, and the limit is looked at then. A free on another
// thread, or one of a block of another account, goes to the shared counts
// at once.
//
// Threads: every function may be called from any thread. An account is
// current on one thread at a time (its request's); an Account handle is
// used on one thread at a time. None of this allocates from the heap, but
// counting(), which tries.

namespace Quillmere::Toolbox::Memory {

// What names an account in a block's header: its slot, and the slot's
// generation when the account opened. Intentionally copyable.
struct Tag {
    uint32_t slot = 0;
    uint32_t generation = 0;

    bool operator==(Tag const&) const = default;
};

// The process's own account, which never closes.
inline constexpr Tag process{};

// What a stopped account's figures were when it stopped.
struct Stop {
    // Its own count, the process's, the whole count, and what of the
    // process's it held for requests (holdForRequests()).
    int64_t held = 0;
    int64_t process = 0;
    int64_t total = 0;
    int64_t forRequests = 0;
};

// One request's account: opened by the handle's making, closed by its end
// (or reset()), when whatever its blocks still hold becomes the process's.
// Movable, not copyable; one thread at a time.
class Account {
public:
    // An account admitted with `admitted` bytes (see above). When no slot
    // is free (more accounts than requests can be open at once), the
    // account is the process's: it counts nothing of its own and never
    // stops.
    explicit Account(uint64_t admitted = UINT64_MAX) noexcept;
    Account(Account&& other) noexcept;
    Account& operator=(Account&& other) noexcept;
    Account(Account const&) = delete;
    Account& operator=(Account const&) = delete;
    ~Account();

    // Its tag; the process's once closed.
    Tag tag() const { return _tag; }
    // Whether it is a request's own (open, and not the process's).
    bool open() const { return _tag.slot != 0; }

    // The bytes counted to it now (with what this thread has not passed on
    // yet), and the most they were since it opened or last went again().
    int64_t held() const noexcept;
    int64_t peak() const noexcept;

    // What it was admitted with: it may pass it only while the whole count
    // is below the limit.
    void admit(uint64_t bytes) noexcept;
    uint64_t admitted() const noexcept;

    // Whether it has stopped, and the figures of that moment.
    bool stopped() const noexcept;
    Stop stop() const noexcept;
    // Whether `bytes` more would take it past what it was admitted with
    // while the whole count with them reaches the limit, or it has stopped
    // already: then it is stopped (its figures those it would have with the
    // bytes) and true.
    bool claims(uint64_t bytes) const noexcept;
    // Whether it would have passed the limit by itself when it stopped: its
    // own count at or above the limit; or with the process's own (but what
    // the process held for requests, holdForRequests()), where nothing else
    // was in hand then (no other request held more than a 64th of the
    // limit, nor the process for them: what it holds for others is not all
    // told apart, and judged beside them a request that fits alone could be
    // refused).
    bool alonePasses() const noexcept;
    // The most it may take beyond what it holds now without stopping (what
    // claims() lets pass): up to what it was admitted with, or while the
    // whole count stays below the limit, whichever is more; 0 once stopped,
    // the most a uint64_t holds without a limit or for the process.
    uint64_t room() const noexcept;
    // Whether `bytes` more would take it past the limit by itself, as
    // alonePasses() judges it now with them (false without a limit).
    bool wouldPassAlone(uint64_t bytes) const noexcept;

    // For another try of its request: not stopped, admitted with
    // `admitted`, its peak what it holds now.
    void again(uint64_t admitted) noexcept;

    // Closes it now (what its blocks hold becomes the process's); the handle
    // names the process from then on.
    void close() noexcept;

private:
    Tag _tag;
};

// Makes `tag`'s account the current one of this thread for the scope's
// life, and puts the one before it back when it goes. Not copyable.
class Scope {
public:
    explicit Scope(Tag tag) noexcept;
    explicit Scope(Account const& account) noexcept : Scope(account.tag()) {}
    Scope(Scope const&) = delete;
    Scope& operator=(Scope const&) = delete;
    ~Scope();

private:
    Tag _previous;
};

// The account current on this thread.
Tag current() noexcept;

// Passes what this thread has counted on to the shared counts (and looks at
// the limit for its account).
void flush() noexcept;

// Counts `bytes` (negative: frees them) to `tag`'s account, for memory that
// is not on the heap; a closed account's go to the process. Looks at the
// limit as an allocation does.
void charge(Tag tag, int64_t bytes) noexcept;

// How far the whole count has fallen below the most it reached since the
// last resetHigh(), and a reset of that most to the count now: for when the
// heap gives freed memory back (toolbox/heap.h). Any thread.
int64_t fallen() noexcept;
void resetHigh() noexcept;

// The limit (0: none, the default).
void limit(uint64_t bytes) noexcept;
uint64_t limit() noexcept;

// The whole count: every account's, the process's included.
int64_t total() noexcept;
// The process's own count.
int64_t processHeld() noexcept;
// What of the process's own count it holds for requests: the bodies of
// those that have not begun, as they came, the answers of those that have
// ended on their way to the broker (the other requests'), and what it keeps
// for the next requests to take again (free chunks of libxml2's arenas): to
// a request judged by itself (Account::wouldPassAlone(), alonePasses()),
// none of it is its own, nor the daemon's. holdForRequests() counts
// `bytes` more (negative: fewer). Any thread.
void holdForRequests(int64_t bytes) noexcept;
int64_t heldForRequests() noexcept;

// Bytes held for requests (holdForRequests()) as long as the handle holds
// them: a block of a request's on its way (its body as it came, its answer
// crossing to the broker's thread). Movable (the bytes go with the move),
// not copyable; any thread.
class ForRequests {
public:
    ForRequests() = default;
    explicit ForRequests(int64_t bytes) noexcept : _bytes(bytes) { holdForRequests(bytes); }
    ForRequests(ForRequests&& other) noexcept : _bytes(other._bytes) { other._bytes = 0; }
    ForRequests& operator=(ForRequests&& other) noexcept
    {
        if (this != &other) {
            release();
            _bytes = other._bytes;
            other._bytes = 0;
        }
        return *this;
    }
    ForRequests(ForRequests const&) = delete;
    ForRequests& operator=(ForRequests const&) = delete;
    ~ForRequests() { release(); }

private:
    void release() noexcept
    {
        if (_bytes != 0) holdForRequests(-_bytes);
        _bytes = 0;
    }

    int64_t _bytes = 0;
};
// What the open request accounts hold together, and the most one holds.
int64_t requestsHeld() noexcept;
int64_t largestRequest() noexcept;

// Tells `tell` of every block of the heap as it is made (its bytes) and
// freed (their negation), in a program that links the counting allocator,
// built without a sanitizer (where the sanitizer's allocator is the heap,
// its own hooks tell of its blocks):
// for a counter of the whole heap beside the accounts, such as the tests'.
// A process that a library defining glimmerant_heap_observed(int64_t) is
// preloaded into (a tool's counter) tells that function from its start.
// It runs inside the allocator: it must not allocate, and be safe on any
// thread. Null tells nobody.
void observe(void (*tell)(int64_t bytes)) noexcept;

// Whether the blocks this thread makes count to its account, each kind
// tried with a block of its own: the program's own (operator new) and the
// C libraries' (malloc). Neither does in a program without the counting
// allocator, and neither may where another allocator is put in front of it
// (a memory checker's, say, which takes the calls itself): then every
// account reads 0, and no limit holds.
struct Counting {
    bool own = false;
    bool libraries = false;
};
Counting counting() noexcept;

// What a block of `size` bytes counts (its chunk in glibc's heap, with the
// header).
constexpr int64_t counted(size_t size)
{
    uint64_t const bytes = (uint64_t(size) + 16 + 8 + 15) & ~uint64_t(15);
    return static_cast<int64_t>(bytes < 32 ? 32 : bytes);
}

} // namespace Quillmere::Toolbox::Memory
