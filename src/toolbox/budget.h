#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// What one request may still cost, across every piece of work done for it:
// the steps and the text of all its template runs together, the template
// code it has compiled, the loads it has started, the JSON values of the
// documents it has loaded, the elements its HTML makes the parsers add, the
// nodes its HTML makes the parsers build, and a deadline. Each piece of work
// is bounded on its own too (a template run, a parse); the budget bounds
// their sum, so that many pieces that each stay within their own bound
// cannot add up without end.
//
// The owner of a request makes one budget and installs it (Scope) around
// every call into the request's work: the work finds it through current()
// and charges it. Work done outside any scope charges nothing, so a
// library used without a service has only its own bounds.
//
// The first limit passed ends the request: the charge throws Exceeded with
// the limit's problem text (the deadline's, when the deadline has gone by
// meanwhile: it was passed first), the budget stays exceeded from then on (every
// later charge throws the same text), and the owner answers the request
// with problem(). The texts:
//   "Request budget: more than N template steps"
//   "Request budget: more than N bytes of template text"
//   "Request budget: more than N template operations compiled"
//   "Request budget: more than N loads"
//   "Request budget: loaded JSON holds more than N values"
//   "Request budget: HTML reopens more than N elements"
//   "Request budget: HTML makes more than N nodes"
//   "Request deadline: not done after N seconds" ("1 second")
//   "Answer too large: N bytes, more than L" (N: what was known of the
//   answer when it passed L)
//
// Long work that charges nothing (laying out blocks, inlining styles,
// writing a message) looks at the budget as it goes through tick(), cheaply
// enough to call per item, so that a request past its deadline (or ended
// otherwise) stops within a moment whatever it is doing.
//
// The deadline counts from the budget's start: by default its making, or
// the moment its owner gives (when the request arrived, so that the time it
// waited before its work began counts too).
//
// A request whose answer can go nowhere any more (its connection is gone)
// is abandoned: the owner hands the budget a flag that another thread sets
// (abandonWhen), and the budget ends with the owner's text at its next look
// (check(), and so every few hundred steps or ticks, and before HTML is
// read), like a passed deadline.
//
// Threads: a budget belongs to one request on one thread; current() is per
// thread; only the abandonment flag may be set on any thread. Not copyable.

namespace Quillmere::Toolbox {

class Budget {
public:
    // The limits; 0 for a limit means none.
    struct Limits {
        uint64_t steps = 0;      // template callbacks and regular-expression work, all runs together
        uint64_t bytes = 0;      // text written, made or read by template runs
        uint64_t operations = 0; // template operations compiled
        uint64_t loads = 0;      // loads started
        uint64_t values = 0;     // JSON values parsed from loaded documents
        uint64_t elements = 0;   // elements HTML parsers make beyond the start tags
        uint64_t nodes = 0;      // elements, attributes, texts and comments HTML parsers make
        unsigned seconds = 0;    // time from the budget's start
        uint64_t answer = 0;     // bytes of the answer, as far as it is known while it grows
    };

    // A charge beyond a limit (or past the deadline).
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

    // A budget whose clock starts at `start`: now, or when the request
    // arrived.
    explicit Budget(Limits const& limits,
                    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
    Budget(Budget const&) = delete;
    Budget& operator=(Budget const&) = delete;
    // A scope that outlives its budget finds none current.
    ~Budget();

    // The budget installed on this thread, or null.
    static Budget* current() noexcept;

    // Charge the current budget, when there is one (see the members).
    static void chargeSteps(uint64_t count);
    static void chargeBytes(uint64_t count);
    static void chargeValues(uint64_t count);
    static void chargeElements(uint64_t count);
    static void chargeNodes(uint64_t count);
    static void chargeOperations(uint64_t count);
    static void checkCurrent();
    // Tells the current budget that the answer will hold at least `bytes`
    // (a message part written so far, say). Throws Exceeded beyond the
    // limit.
    static void chargeAnswer(uint64_t bytes);
    // Counts one piece of long work on this thread and, every 256 of them,
    // checks the current budget (checkCurrent()). Throws Exceeded as
    // check() does.
    static void tick();

    // Counts template callbacks; looks at the clock every few hundred.
    // Throws Exceeded past the limit or the deadline.
    void step(uint64_t count = 1);
    // Counts bytes of template text. Throws Exceeded past the limit.
    void spend(uint64_t bytes);
    // Counts template operations compiled. Throws Exceeded past the limit.
    void compile(uint64_t operations);
    // Counts one load started. Throws Exceeded past the limit.
    void load();
    // Counts JSON values parsed from a loaded document. Throws Exceeded
    // past the limit.
    void values(uint64_t count);
    // The answer will hold at least `bytes`. Throws Exceeded past the limit.
    void answer(uint64_t bytes);
    // Counts the elements the HTML parsers are about to make beyond a
    // text's start tags (Html::Nesting's figure: implied, reopened and
    // copied elements), before they make them. Throws Exceeded past the
    // limit, and when the budget is exceeded or abandoned already (so a
    // charge of 0 asks whether more HTML may be read at all).
    void elements(uint64_t count);
    // Counts the nodes the HTML parsers are about to build of a text
    // (Html::Nesting's figure: elements, attributes, texts and comments,
    // copies included), before they build them. Throws Exceeded past the
    // limit.
    void nodes(uint64_t count);
    // How many nodes may still be charged without passing the limit (the
    // most a uint64_t holds without one). Throws nothing.
    uint64_t nodesLeft() const noexcept;
    // Throws Exceeded when the budget is exceeded, abandoned or the
    // deadline has passed.
    void check();

    // Ends the budget with `problem` at its next look once `*flag` holds
    // (set on any thread); null watches nothing. Replaces an earlier flag.
    void abandonWhen(std::shared_ptr<std::atomic<bool> const> flag, std::string problem);
    // Whether the flag given to abandonWhen() holds (whether or not the
    // budget has looked at it yet).
    bool abandoned() const { return _abandon && _abandon->load(std::memory_order_relaxed); }

    // Ends the budget with the deadline's problem (the owner's timer saw it
    // pass while nothing ran). Changes nothing once exceeded.
    void expire() noexcept;

    // The deadline's problem text for a deadline of `seconds`.
    static std::string lateProblem(unsigned seconds);

    // Whether a limit was passed (or the deadline).
    bool exceeded() const { return !_problem.empty(); }
    // The problem of the first limit passed; empty while within all.
    std::string const& problem() const { return _problem; }
    // The limits.
    Limits const& limits() const { return _limits; }
    // The point past which the deadline has passed (only with seconds set).
    std::chrono::steady_clock::time_point deadline() const { return _deadline; }

private:
    // Records the problem once and throws it.
    [[noreturn]] void exceed(std::string problem);
    // Throws the recorded problem again when there is one.
    void rethrow() const;

    Limits _limits;
    std::chrono::steady_clock::time_point _deadline;
    uint64_t _steps = 0;
    uint64_t _bytes = 0;
    uint64_t _operations = 0;
    uint64_t _loads = 0;
    uint64_t _values = 0;
    uint64_t _elements = 0;
    uint64_t _nodes = 0;
    std::string _problem;
    // The abandonment flag and its text.
    std::shared_ptr<std::atomic<bool> const> _abandon;
    std::string _abandonProblem;
};

} // namespace Quillmere::Toolbox
