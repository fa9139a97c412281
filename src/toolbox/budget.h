#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "toolbox/limits.h"
#include "toolbox/memory.h"

// What one request may still cost, across every piece of work done for it:
// a figure for each limit of the table (toolbox/limits.h: template steps
// and text, template code compiled, loads, loaded JSON values, the elements
// and nodes its HTML makes the parsers build and the work of building
// them, the answer's size). Each piece of work is bounded on
// its own too (a template run, a parse); the budget bounds their sum, so
// that many pieces that each stay within their own bound cannot add up
// without end.
//
// The owner of a request makes one budget and installs it (Scope) around
// every call into the request's work: the work finds it through current()
// and charges it. Work done outside any scope charges nothing, so a
// library used without a service has only its own bounds.
//
// The first limit passed ends the request: the charge throws Exceeded with
// the limit's problem text from the table, the budget stays exceeded from
// then on (every later charge throws the same text), and the owner answers
// the request with problem().
//
// The budget keeps no clock: a request's deadline is its owner's to watch
// (the daemon answers it where the broker connection is served, from the
// request's first delivery). A request that has ended that way, or whose
// answer can go nowhere any more (its connection is gone), is abandoned:
// the owner hands the budget a flag that another thread sets (abandonWhen),
// and the budget ends with the owner's text at its next look (check(), and
// so every few hundred steps or ticks, and before HTML is read).
//
// Long work that charges nothing (laying out blocks, inlining styles,
// writing a message) looks at the budget as it goes through tick(), cheaply
// enough to call per item, so that an abandoned request stops within a
// moment whatever it is doing.
//
// Threads: a budget belongs to one request on one thread; current() is per
// thread; only the abandonment flag may be set on any thread. Not copyable.

namespace Quillmere::Toolbox {

class Budget {
public:
    // The figures of every limit (toolbox/limits.h); 0 for a limit means
    // none.
    using Limits = Toolbox::Limits;

    // A charge beyond a limit (or after the request was abandoned).
    class Exceeded : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Installs a budget as the current one of this thread for the scope's
    // life, and puts the one before it back when it goes. A null budget
    // installs none (work then charges nothing).
    class Scope {
    public:
        explicit Scope(Budget* budget) noexcept;
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;
        ~Scope();

    private:
        Budget* _previous;
    };

    // A budget of `limits` (its seconds are not its to watch).
    explicit Budget(Limits const& limits);
    Budget(Budget const&) = delete;
    Budget& operator=(Budget const&) = delete;
    // A scope that outlives its budget finds none current.
    ~Budget();

    // The budget installed on this thread, or null.
    static Budget* current() noexcept;

    // Charges `count` to `limit` of the current budget, when there is one
    // (see spend()).
    static void charge(Limit limit, uint64_t count);
    // check() of the current budget, when there is one.
    static void checkCurrent();
    // make() of the current budget, when there is one: for a block of
    // `bytes` about to be made (the largest blocks of a request: one look
    // for each, so that no request makes one past the memory limit).
    static void making(uint64_t bytes);
    // The size from which a block whose size is known is a look of its own
    // (making()): below it, the budget's regular looks see it soon enough.
    static constexpr uint64_t largeBlock = uint64_t(1) << 20;
    // Counts one piece of long work on this thread and, every 256 of them,
    // checks the current budget (checkCurrent()). Throws Exceeded as
    // check() does.
    static void tick();

    // Charges `count` to `limit`: a total limit adds it to what was charged
    // before, a largest one (the answer) takes it as what is known so far.
    // Throws Exceeded past the limit, when the budget is exceeded or
    // abandoned already (so a charge of 0 asks whether more work may be
    // done at all), and, whenever a total's sum passes a multiple of 256,
    // as check() does (template steps are charged one callback at a time:
    // an abandonment is seen within a few hundred).
    // REQUIRES: `limit` is not Limit::seconds (time is not charged).
    void spend(Limit limit, uint64_t count);
    // How much may still be charged to a total `limit` without passing it
    // (the most a uint64_t holds without one). Throws nothing.
    uint64_t left(Limit limit) const noexcept;
    // Throws Exceeded when the budget is exceeded or abandoned.
    void check();

    // Ends the budget at its next look once `account` has stopped (its
    // request's memory passed what it was admitted with while the process
    // was at its memory limit, see toolbox/memory.h), with the problem
    // memoryProblem(). Null watches none. REQUIRES: the account outlives the
    // budget or is unset first.
    void watch(Memory::Account const* account) { _account = account; }
    // A look at the budget (check()) before a block of `bytes` is made whose
    // size is known: where the block would stop the account it watches, the
    // account stops now and the budget ends with memoryProblem(), before the
    // block is made. Throws Exceeded as check() does.
    void make(uint64_t bytes);
    // Whether the budget ended because its account stopped.
    bool memoryStopped() const { return _memoryStopped; }
    // What the account it watches may still take without stopping
    // (Memory::Account::room()): the most a uint64_t holds where it watches
    // none.
    uint64_t room() const noexcept;
    // Whether a block of `bytes` would take the account it watches past
    // the memory limit by itself, with what it holds and the process's own
    // count (Memory::Account::wouldPassAlone()): a block that no room made
    // by other requests' ends would let it make. False where it watches
    // none.
    bool passesAlone(uint64_t bytes) const noexcept;
    // The problem of a request stopped for memory under the process's limit.
    static std::string memoryProblem();

    // Ends the budget with `problem` at its next look once `*flag` holds
    // (set on any thread); null watches nothing. Replaces an earlier flag.
    void abandonWhen(std::shared_ptr<std::atomic<bool> const> flag, std::string problem);
    // Whether the flag given to abandonWhen() holds (whether or not the
    // budget has looked at it yet).
    bool abandoned() const { return _abandon && _abandon->load(std::memory_order_relaxed); }

    // Whether a limit was passed (or the request abandoned).
    bool exceeded() const { return !_problem.empty(); }
    // The problem of the first limit passed; empty while within all.
    std::string const& problem() const { return _problem; }
    // The limits.
    Limits const& limits() const { return _limits; }

private:
    // Records the problem once and throws it.
    [[noreturn]] void exceed(std::string problem);

    Limits _limits;
    // What was charged to each limit.
    std::array<uint64_t, limitCount> _spent{};
    std::string _problem;
    // The abandonment flag and its text.
    std::shared_ptr<std::atomic<bool> const> _abandon;
    std::string _abandonProblem;
    Memory::Account const* _account = nullptr;
    bool _memoryStopped = false;
};

} // namespace Quillmere::Toolbox
