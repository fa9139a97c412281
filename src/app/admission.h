#pragma once

#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "app/operation.h"
#include "rabbit/rpccallback.h"
#include "toolbox/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// Which requests the daemon takes and when it starts them, by memory: a
// daemon takes no more than it can begin in time, and leaves the rest to
// the queue, where another daemon may take them.
//
// What a request holds is counted as it is made (toolbox/memory.h): each
// request in progress has an account, current around everything done for
// it, from the parse of its body on. The limit holds on those counts: a
// request whose count passes what it was admitted with takes more only
// while the daemon's whole count (every request's and the process's own)
// stays below the limit; otherwise it stops at its next look at its budget.
//
// A stopped try is decided on and acted on in one place (Main::stopped()):
// it is built again unless its request would have passed the limit by
// itself (its own count and the process's when it stopped), where it is
// answered with the budget's text. Each try has a figure, what admission
// reserves for it: the first its estimate, each next one what the last
// counted (the most it held) and at least twice the last figure, and from
// the fourth on the whole limit, which it runs alone: it starts once no
// other try is in progress (requests waiting beside it hold only their
// texts), is admitted with all that is left, and nothing starts beside it.
// A request waiting to be built again keeps its JSON text and what its
// loads fetched (its stopped try waits for no download, and the downloads
// go on: Operation::Fetched), and holds nothing else.
//
// The tries to be built again start in the order they stopped, each as
// soon as its figure fits beside what those in progress hold or will hold,
// and no try built again in progress builds still: a try builds for a
// moment (patience) after it starts, between which and its end it waits
// for its downloads (its build works only when they come, and keeps the
// loop while it works), and then keeps nobody waiting that fits beside it.
// One builds at a time because a burst of tries built again at once stops
// itself again; for the same reason a try built again that stops again
// beside tries in progress holds the next back for the patience, until one
// of them ends (other than stopped) or the memory in use beside it falls.
// This converges where tries stop each other: the figures
// of the tries in progress fit together below the limit, so a try whose
// figure covers what it takes (it stays within what it was admitted with)
// is never stopped again, and each stop at least doubles a figure, up to
// the limit, which its try has alone. Requests that fit may pass the next
// one while it waits for room (a small request never waits for a rebuild
// it could run beside), but only as long as their estimates together stay
// within its figure: then nothing starts before it, and the requests in
// progress end until it fits. A small request (estimated at a 64th of the
// limit at the most) waits only for room: it starts past requests held
// before it and past the next try to be built again, taking nothing off
// its credit, while the small ones in progress together reserve a 16th of
// the limit at the most, each counted as a small one at the most (a try
// that runs alone they pass only as other requests do).
//
// What decides when a request starts is an estimate, weigh(): its JSON
// values priced by kind, bytes and where they stand, and what its document
// is likely to make, in one linear pass over the body (app/census.h). An
// estimate that falls short costs rebuilds (see above), never memory past
// the limit.
//
// Taking: every request in hand, waiting or in progress, is charged its
// estimate from the moment its body has arrived (on the broker thread),
// but a request waiting to be built again only what it holds while it
// waits (its text, what its loads fetched; the next of them, where its try
// runs alone, the whole limit: nothing more comes until it has run), a
// try built again in progress its figure while it builds (one that runs
// alone, until it ends), and what it holds once it waits for its downloads
// (waiting is not building: charged its figure, it would keep the window
// shut, and the small requests behind it in the queue waiting, for as long
// as the network takes), and, while any of these is in
// hand, a request held for room only its body: it waits for them, and
// charged its estimate it would keep the window shut, and the requests
// behind it in the queue waiting, until they had been built (the main
// loop's half tells the broker thread's, Admission::relieve()). The
// consumer's window (see rabbit/consumer.h) draws requests from the
// queue one more at a time while there is room: what the requests in hand
// are charged, and the whole count, both below the limit. When a request is
// on its way while the daemon has requests in hand, and what they are
// charged together with the request's size, or the whole count with it,
// would reach the limit, the request is given back to the queue before its
// body is read (the window narrowed to those in hand first): so a request
// given back costs one delivery at the most for every request that ends
// here, whatever the backlog of the queue, and one too large for the limit
// alone waits at the head of the queue until nothing is in hand, when it is
// taken. A request is charged until it ends, however it ends.
//
// Starting: while a request is in progress, a further one starts only while
// its figure (its estimate, or what a try to be built again reserves),
// added to what those in progress hold or will hold (each the larger of its
// count and its figure) and to the rest of the whole count, stays below the
// limit, and while it passes the next try to be built again by no more
// than that one's credit (see above); the others are held, unparsed and in
// the order they came (App::Call::hold; small ones start past them as
// above), and start as requests end. Each is
// admitted with its figure, or with what is left below the limit where that
// is less.
// One whose time is half gone before it starts is handed on to the queue
// unread (App::RpcServer), as is one still waiting for the main loop then,
// and is dropped here.
//
// Freed memory stays with the process while requests keep coming; it goes
// back to the system as toolbox/heap.h says: where too much of it is
// resident beside the counts as a request ends, and, once the daemon has
// been idle for a second, however its last request ended, all but what the
// next requests are likely to take again.
//
// Two halves, one for each of the daemon's threads, each used on its own
// thread only (debug builds check it at every entry):
//   - Broker, on the broker thread: for a request on its way, before its
//     body is read, takes it or gives it back, and says whether there is
//     room for one more (the consumer narrows and widens its window by
//     that); charges a request whose body has arrived and frees its charge
//     when it has ended;
//   - Main, on the main loop's thread: begins a request that is handed over
//     or holds it, builds a stopped one again or refuses it, begins the
//     held ones and those to be built again as operations end, keeps the
//     operations in progress, and gives freed memory back when idle.
// They share only this object, whose limit never changes, what the main
// loop's half tells of the charges (relief()), and the counts of
// toolbox/memory.h, which either may read.
//
// Ownership: the halves refer to the Admission they are made with, which
// must outlive them. Not copyable.

class Admission {
public:
    class Broker;
    class Main;

    // A request's body, shared by whoever keeps it (never changed).
    using Body = std::shared_ptr<std::string const>;

    // Admission below `limit` bytes of memory, which becomes the limit of
    // the process's counts (toolbox/memory.h) too.
    explicit Admission(uint64_t limit);
    Admission(Admission const&) = delete;
    Admission& operator=(Admission const&) = delete;

    // The memory the process has in use, in bytes: the whole count of
    // toolbox/memory.h. Any thread.
    static uint64_t memoryInUse();

    // Whether the memory in use, and `more` bytes beside it, is at or above
    // the limit. Any thread.
    bool memoryShort(uint64_t more = 0) const;

    // The limit. Any thread.
    uint64_t limit() const { return _limit; }
    // Whether a request estimated at `figure` (or a try reserving it) is a
    // small one under `limit`: a 64th of it at the most (see above).
    static bool small(uint64_t figure, uint64_t limit) { return figure <= limit / 64; }

    // How much less than their estimates the requests in hand are to be
    // charged (more where negative): what the main loop's half knows of
    // those waiting to be built again and those built again (see above).
    // Any thread.
    void relieve(int64_t bytes) { _relief.store(bytes, std::memory_order_relaxed); }
    int64_t relief() const { return _relief.load(std::memory_order_relaxed); }

    // How many requests are in hand, as the broker thread's half counts
    // them (from the arrival of its body to its end: a request handed back
    // to the queue until the broker has taken its copy). Any thread; only
    // that half changes it.
    uint64_t inHand() const { return _inHand.load(std::memory_order_relaxed); }

    // What a request with `size` bytes of body at `body` is likely to hold
    // while it is in hand, an estimate: each JSON value of its body priced
    // by its kind and its bytes, and by where it stands (an ordinary member,
    // which the answer echoes; "data", made into template data besides; the
    // document, built into the message), and what the document's strings
    // are likely to make once built: their markup's trees, their inline
    // files' copies; as the census counts them (app/census.h), and see
    // admission.cpp for the prices. A body beyond what a request may hold
    // counts as far as it was measured. One linear pass over the body,
    // building nothing. Never throws. Any thread.
    static uint64_t weigh(char const* body, size_t size);

private:
    uint64_t const _limit;
    std::atomic<int64_t> _relief{0};
    std::atomic<uint64_t> _inHand{0};
};

// The broker thread's half. Not copyable.
class Admission::Broker {
public:
    // Works on `loop` (the broker loop). REQUIRES: admission and loop
    // outlive the half.
    Broker(Admission& admission, Quillmere::Event::Loop* loop);

    // A request of `size` bytes is on its way while others are in hand:
    // true takes it; false gives it back unread (see above). Never throws.
    bool onAnnounced(uint64_t size);
    // Whether there is room for one more request: what is charged and the
    // memory in use, each with what a request in hand is charged on
    // average beside it (a sixteenth of the limit at the most), below the
    // limit. Never throws.
    bool onRoom() const;

    // A request has arrived whole with `size` bytes of `body`: it is
    // charged its estimate (weigh()), which is returned. Never throws.
    uint64_t onArrived(char const* body, size_t size);
    // A request charged `weight` has ended: whether none is in hand now
    // (the main loop is then told, see Main::rest()).
    bool onEnded(uint64_t weight);
    // Whether any request is in hand.
    bool inHand() const { return _admission.inHand() > 0; }

private:
    // What the requests in hand are charged: their estimates, less the
    // relief the main loop's half tells.
    uint64_t charged() const;
    // Whether what is charged, and `more` bytes beside it, or the memory in
    // use with it, reaches the limit.
    bool full(uint64_t more) const;

    Admission& _admission;
    Quillmere::Event::Loop* _loop;
    // What the requests in hand are charged together (how many they are
    // is the admission's, Admission::inHand()).
    uint64_t _charged = 0;
};

// The main loop's half. Not copyable.
class Admission::Main : private Quillmere::Event::TimerHandler {
public:
    // The account a request's memory counts to, shared by whoever works for
    // it (its operation, a try waiting to be made again).
    using Account = std::shared_ptr<Quillmere::Toolbox::Memory::Account>;
    // What a request's tries fetched, kept from one try to the next.
    using Fetched = Operation::Fetched;

    // One try at building a request: which (0 the first) and its figure,
    // what admission reserves for it (see above).
    struct Try {
        unsigned count;
        uint64_t figure;
    };

    // Begins a try of a request: parses its `body` (the one reference left,
    // so that it goes once parsed: the body as it came, or the request's
    // JSON text for a try after the first) inside `account` and starts its
    // operation with what its tries before fetched (telling started() with
    // the try and the account), or answers it at once.
    using Begin = std::function<void(Body body, Quillmere::Rabbit::Rpc::Callback& callback, Try attempt,
                                     Account account, Fetched fetched)>;

    // How long a try built again builds, at the most, before it waits for
    // its downloads (see above), in seconds.
    static constexpr double patience = 1.0;

    // Works on `loop` (the main loop), beginning requests through `begin`;
    // a try built again counts as building for `patience` seconds.
    // REQUIRES: admission and loop outlive the half.
    Main(Admission& admission, Quillmere::Event::Loop* loop, Begin begin, double patience = Main::patience);

    // A request handed to the main loop, charged what the broker thread
    // weighed it (App::Call::weight(); weigh() for a callback of another
    // kind): begun at once when it is admitted and none is held, else held
    // as it came (its body kept) until it begins in its turn or ends
    // without beginning (given back, its deadline, the connection gone),
    // when it is dropped.
    void offer(Body body, Quillmere::Rabbit::Rpc::Callback& callback);

    // The try `attempt` of the request of `callback` stopped for memory
    // (its `account` has stopped), while its body was parsed or while it
    // was built: the one place that decides and acts on it. Built again
    // unless it would have passed the limit by itself (see above): from
    // `text()` (its JSON text, made only then), with what its loads
    // `fetched`; its next try waits for its turn and for room for its
    // figure, and is dropped should the request end meanwhile (its
    // deadline, the connection gone). Otherwise, or where there is no
    // memory for its text, answered with the budget's text and `note` for
    // its log line, and counted (refused()).
    void stopped(Quillmere::Rabbit::Rpc::Callback const& callback, Try attempt, Account const& account,
                 std::function<Body()> const& text, std::string const& note, Fetched fetched);

    // An operation has started, and is in progress until ended(): the try
    // `attempt` (as Begin was told), its memory counted to `account`.
    void started(Operation* operation, Try attempt, Account account);
    // An operation has ended: in the loop's next turn, held requests begin
    // while they are admitted, what the heap keeps beyond its share goes
    // back, and once nothing is in progress or held the idle trim is timed
    // (from then on). A request that starts no operation (answered at once,
    // refused while its body was parsed) is taken as ended once it has
    // been begun, alike.
    void ended(Operation* operation);

    // A request has ended where no operation's end tells of it: the last
    // one in hand, wherever it ended (on the broker thread too: given back,
    // handed on, past its deadline before it began). In the loop's next
    // turn, as after an operation's end.
    void rest();

    // A stop: the held requests go back to the queue, none begins (a
    // request waiting to be built again has begun: it is still built).
    void giveBack();
    // The broker connection is gone or the process ends: the held requests
    // and those waiting to be built again are dropped, none begins (each has
    // ended where the broker connection is served, with its line).
    void abandon();

    // On any thread: the tries built again so far, the requests answered
    // with the budget's text, and the requests waiting now to be built
    // again, and held (not begun yet).
    uint64_t builtAgain() const { return _builtAgain.load(std::memory_order_relaxed); }
    uint64_t refused() const { return _refused.load(std::memory_order_relaxed); }
    uint64_t waitingAgain() const { return _waitingAgain.load(std::memory_order_relaxed); }
    uint64_t waitingHeld() const { return _waitingHeld.load(std::memory_order_relaxed); }

private:
    // A request waiting to begin a try: held (its first, its body as it
    // came), or to be built again (its JSON text, the account it keeps,
    // what its loads fetched). One type for both, whose invariants check()
    // states.
    struct Waiting {
        Body body;
        Quillmere::Rabbit::Rpc::Callback callback;
        // Tells it from the others; those to be built again in the order
        // they stopped.
        uint64_t serial;
        // The try it waits to begin: for a held request its first, whose
        // figure is its estimate (weigh()).
        Try attempt;
        // What the broker thread charges it (its estimate).
        uint64_t weight;
        // For a request to be built again, the account it keeps, what its
        // loads fetched, and what others may still start past it while it
        // waits for room (the estimates of those that started meanwhile,
        // taken off its figure).
        Account account;
        Fetched fetched;
        uint64_t credit;
    };

    // One in progress: its try, what the broker thread charges it, its
    // account, and when it started (the loop's time).
    struct Running {
        Try attempt;
        uint64_t weight;
        Account account;
        double started;
    };

    // Whether a request whose try `attempt` stopped with `account` is built
    // again (see above).
    bool buildsAgain(Try attempt, Quillmere::Toolbox::Memory::Account const& account) const;
    // The request of `callback`, whose try ran alone, stopped beside what
    // requests waiting here held: the held ones go back to the queue, the
    // others waiting to be built again are handed back to it with their
    // texts (App::Call::handBack), and the free memory kept for the next
    // requests goes back, so that its next try has all there is.
    void clearFor(Quillmere::Rabbit::Rpc::Callback const& callback);
    // What requests waiting beside the one of `callback` hold here (those
    // to be built again, their texts), and what the process holds for
    // requests (bodies of those not begun among it).
    uint64_t keptBeside(Quillmere::Rabbit::Rpc::Callback const& callback) const;
    // Whether what the process holds for requests (toolbox/memory.h) has
    // gone since the last clearFor(): the requests it cleared away are no
    // longer in hand (their copies, with their texts, are in the queue),
    // and the rest has gone or the patience has passed.
    bool drained() const;
    // Looks again in a tenth of the patience.
    void awaitDraining();
    // Keeps a request to be built again (see stopped()).
    void again(Body text, Quillmere::Rabbit::Rpc::Callback const& callback, Try attempt, Account account,
               Fetched fetched);
    // What the requests in progress hold or will hold (each the larger of
    // its count and its figure) and the rest of the whole count.
    uint64_t reserved() const;
    // What others hold or will hold beside `waiting` (reserved(), but what
    // it holds itself).
    uint64_t others(Waiting const& waiting) const;
    // Whether `waiting` may start now, by memory.
    bool admits(Waiting const& waiting) const;
    // Whether a request of `figure` may start before the next try to be
    // built again: within what that one lets pass while it waits for room.
    bool passes(uint64_t figure) const;
    // Whether a try of `figure` is small: a 64th of the limit at the most.
    bool small(uint64_t figure) const { return Admission::small(figure, _admission.limit()); }
    // Whether `waiting` goes as a small request: its first try, small, and
    // the next try to be built again (if any) does not run alone; such a
    // one it passes only as others do, within its credit.
    bool goesAsSmall(Waiting const& waiting) const;
    // Whether `waiting`, going as a small request, starts now past those
    // held before it and the next try to be built again: where it fits
    // beside those in progress, the small ones in progress with it reserve
    // a 16th of the limit at the most, and the next that waits for room
    // does not wait for the small ones only.
    bool startsSmall(Waiting const& waiting) const;
    // Whether a held request `waiting` starts now, by memory: as a small
    // one, or within the credit of the next try to be built again and
    // where it fits (whether others held before it wait is the caller's).
    bool startsNow(Waiting const& waiting) const;
    // Whether a try built again in progress builds still (it started less
    // than the patience ago), or one stopped again less than the patience
    // ago beside tries in progress, none of which has ended since nor has
    // the memory in use beside it fallen: the next waits for it.
    bool building() const;
    // When the youngest try built again in progress started (long ago:
    // none).
    double youngestBuild() const;
    // Looks again once the tries built again in progress wait for their
    // downloads.
    void awaitBuilds();
    // Begins `waiting` (taken out of where it waited): one of its own started
    // past the next try to be built again takes its figure off that one's
    // credit. Admitted with its figure, or what is left below the limit
    // where that is less.
    void start(Waiting waiting);
    // The request being begun has ended there without an operation (or its
    // beginning threw): no longer charged as one beginning, and the loop's
    // next turn begins what is held.
    void startedNone();
    // The resume timer: begins held requests. The trim timer: gives freed
    // memory back, when nothing runs.
    void onExpired(Quillmere::Event::TimerWatcher* timer) override;
    void onExpired() override {}
    void resume();
    // Begins the first request waiting (to be built again, else held) that
    // may start now; whether one began.
    bool startOne();
    void trim();
    // Drops the request `serial`, held or waiting to be built again, which
    // has ended without beginning.
    void drop(uint64_t serial);
    // Tells the broker thread's half what the requests waiting and in
    // progress are charged (Admission::relieve()), and the figures read on
    // any thread how many wait.
    void tally();
    // In debug builds, stops the process where the requests waiting break
    // what Waiting says of them.
    void check() const;
    // Asks no more to hear when the request of `callback` ends.
    static void forget(Quillmere::Rabbit::Rpc::Callback const& callback);

    Admission& _admission;
    Quillmere::Event::Loop* _loop;
    Begin _begin;
    // Oldest first.
    std::deque<Waiting> _held;
    std::deque<Waiting> _again;
    uint64_t _serial = 0;
    // The operations in progress.
    std::unordered_map<Operation*, Running> _running;
    // The try of the request being begun, until it has started an
    // operation or ended without one (a try built again is charged as one
    // in progress meanwhile), and what the broker thread charges it.
    std::optional<Try> _starting;
    uint64_t _startingWeight = 0;
    std::atomic<uint64_t> _builtAgain{0};
    std::atomic<uint64_t> _refused{0};
    std::atomic<uint64_t> _waitingAgain{0};
    std::atomic<uint64_t> _waitingHeld{0};
    double const _patience;
    // A time before any the loop tells: never.
    static constexpr double longAgo = -1e9;
    // When a try built again last stopped again (long ago: none since an
    // operation ended otherwise), and the memory in use then beside it.
    double _stoppedAgain = longAgo;
    uint64_t _stoppedBeside = 0;
    // When clearFor() last cleared the way for a try that runs alone.
    double _cleared = longAgo;
    // Runs once the loop is back after a request has ended, and once the
    // tries built again in progress wait for their downloads.
    Quillmere::Event::TimerWatcher _resume;
    Quillmere::Event::TimerWatcher _patient;
    // Tallies again once the next try built again in progress waits for
    // its downloads (charged from then on what it holds).
    Quillmere::Event::TimerWatcher _waits;
    // Gives freed memory back once the daemon has been idle a second since
    // the last request ended.
    Quillmere::Event::TimerWatcher _trimming;
};
