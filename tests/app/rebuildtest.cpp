// When the main loop's half of admission starts a request stopped for
// memory again, and what it decides about one, and what the broker
// thread's half charges the requests waiting meanwhile: with requests of
// its own (calls whose deadline and end the test decides) and operations
// that are only names, whose memory the test counts to their accounts by
// hand (a count, no memory). The figures are in units of 64 MiB, the limit
// 1,024 units above what the test program holds, and every figure that
// decides lies 50 units or more from it, so that what the program
// allocates by itself meanwhile decides nothing.

#include "amqp/envelope.h"
#include "app/admission.h"
#include "event/loop.h"
#include "rabbit/appcall.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Memory = Quillmere::Toolbox::Memory;
using Quillmere::Rabbit::Rpc::Callback;
using Try = Admission::Main::Try;
using Account = Admission::Main::Account;
using Fetched = Admission::Main::Fetched;

// What the figures count in.
constexpr uint64_t unit = uint64_t(64) << 20;

// A request as the RPC server hands it over, whose end the test decides.
class Call : public Callback::Impl, public Quillmere::Rabbit::App::Call {
public:
    Call(std::string name, uint64_t weight) : _name(std::move(name)), _weight(weight) {}

    std::string const& name() const { return _name; }
    bool requeued() const { return _requeued; }
    bool answered() const { return _answered; }
    // Whether it may be handed back to the queue (App::Call::handBack()),
    // and whether it was.
    void handsBack() { _handsBack = true; }
    bool handedBack() const { return _handedBack; }
    // Its deadline: it ends where the broker connection is served.
    void end()
    {
        _abandoned->store(true);
        if (_handler) _handler();
    }

    using Callback::Impl::publish;
    bool publish(AMQP::Envelope const&, int, std::string_view) override { return _answered = true; }
    bool requeue() override { return _requeued = true; }
    std::shared_ptr<std::atomic<bool> const> abandoned() const override { return _abandoned; }
    std::shared_ptr<Due const> due() const override { return _due; }
    void whenAbandoned(std::function<void()> handler) override { _handler = std::move(handler); }
    void hold() override {}
    bool begin() override { return !_abandoned->load(); }
    std::shared_ptr<std::string const> body() const override { return nullptr; }
    uint64_t weight() const override { return _weight; }
    void deadline(std::chrono::steady_clock::time_point, std::string const&) override {}
    bool handBack(std::shared_ptr<std::string const>) override { return _handedBack = _handsBack; }

private:
    std::string _name;
    uint64_t _weight;
    bool _requeued = false;
    bool _answered = false;
    bool _handsBack = false;
    bool _handedBack = false;
    std::shared_ptr<std::atomic<bool>> _abandoned = std::make_shared<std::atomic<bool>>(false);
    // None: end() ends it.
    std::shared_ptr<Due> _due = std::make_shared<Due>(std::chrono::steady_clock::time_point::max());
    std::function<void()> _handler;
};

class RebuildTest : public ::testing::Test {
protected:
    // One try begun: of which request, which try, and its account.
    struct Begun {
        std::string name;
        Try attempt;
        Account account;
        uint64_t admitted;
    };

    void TearDown() override
    {
        // What the test counted by hand goes before the accounts close.
        for (auto& [account, bytes] : _charged) Memory::charge(account->tag(), -bytes);
        _charged.clear();
        main.reset();
        Memory::limit(0);
    }

    // Offers a request `name` estimated at `units`.
    void offer(std::string const& name, uint64_t units) { offer(name, units * unit, *main); }

    // Offers a request `name` estimated at `weight` bytes to `half`.
    void offer(std::string const& name, uint64_t weight, Admission::Main& half)
    {
        auto call = std::make_shared<Call>(name, weight);
        _calls.push_back(call);
        Callback callback(call);
        half.offer(std::make_shared<std::string const>(name), callback);
    }

    // The request `name`'s call, and a callback of it.
    Call& call(std::string const& name) { return *_calls.at(index(name)); }
    Callback callbackOf(std::string const& name) { return Callback(std::shared_ptr<Callback::Impl>(_calls.at(index(name)))); }

    // The last try begun of `name`, null when none.
    Begun const* last(std::string const& name) const
    {
        for (auto found = begun.rbegin(); found != begun.rend(); ++found) {
            if (found->name == name) return &*found;
        }
        return nullptr;
    }

    // The operation of the request `name` (a name only).
    Operation* operation(std::string const& name) { return reinterpret_cast<Operation*>(&_names[index(name)]); }

    // Counts `units` more (or fewer) to the account of `name`'s last try.
    void hold(std::string const& name, int64_t units)
    {
        Account const& account = last(name)->account;
        Memory::charge(account->tag(), units * int64_t(unit));
        _charged[account] += units * int64_t(unit);
    }

    // The try of `name` stops, counted `units` beside the others: what
    // admission decides (whether it is built again, or answered), and its
    // operation ends having freed what it held but `keeps` units (its text,
    // what its loads fetched; the loop's next turn begins what may).
    bool stop(std::string const& name, int64_t units, int64_t keeps = 0)
    {
        Begun const try_ = *last(name);
        hold(name, units - try_.account->held() / int64_t(unit));
        EXPECT_TRUE(try_.account->stopped()) << name;
        main->stopped(
            callbackOf(name), try_.attempt, try_.account, [&name] { return std::make_shared<std::string const>(name); },
            "note", Fetched());
        bool const again = !call(name).answered();
        end(name, keeps);
        return again;
    }

    // The request `name` holds `units` fewer, and the others hear of the
    // room in the loop's next turn.
    void shrink(std::string const& name, int64_t units)
    {
        hold(name, -units);
        main->rest();
        turn();
    }

    // The operation of `name` ends, having freed what it held but `keeps`
    // units.
    void end(std::string const& name, int64_t keeps = 0)
    {
        hold(name, keeps - last(name)->account->held() / int64_t(unit));
        main->ended(operation(name));
        turn();
    }

    // The loop's next turn: what ended lets others begin.
    void turn()
    {
        loop.run(EVRUN_NOWAIT);
        loop.run(EVRUN_NOWAIT);
    }

    // The names of the tries begun, in order.
    std::vector<std::string> order() const
    {
        std::vector<std::string> names;
        for (Begun const& one : begun) names.push_back(one.name + "#" + std::to_string(one.attempt.count));
        return names;
    }

    Quillmere::Event::ThreadLoop loop;
    // 1,024 units above what the program holds now.
    Admission admission{uint64_t(Admission::memoryInUse()) + 1024 * unit};
    std::vector<Begun> begun;
    // Begins a try as the daemon does (not where it has ended meanwhile),
    // and keeps what it began with.
    Admission::Main::Begin beginning()
    {
        return [this](Admission::Body body, Callback& callback, Try attempt, Account account, Fetched) {
            if (!Quillmere::Rabbit::App::Call::of(callback)->begin()) return;
            begun.push_back(Begun{*body, attempt, account, account->admitted()});
            main->started(operation(*body), attempt, account);
        };
    }

    // The loop's turns, its timers among them, until `done` holds, for a
    // minute at the most; whether it holds.
    bool turnUntil(std::function<bool()> const& done)
    {
        for (int turns = 0; turns < 6000 && !done(); ++turns) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            turn();
        }
        return done();
    }

    // Three requests of 100 units, a holding 900 of them: b stops three
    // times beside a, each time keeping 10 units while it waits, and
    // starts again as a holds less; its fourth try runs alone.
    void bStopsThreeTimes()
    {
        offer("a", 100);
        offer("b", 100);
        offer("c", 100);
        hold("a", 900);
        EXPECT_TRUE(stop("b", 150, 10));
        shrink("a", 300);
        EXPECT_TRUE(stop("b", 430, 10));
        shrink("a", 200);
        EXPECT_TRUE(stop("b", 630, 10));
    }

    // Then c, which may be handed back to the queue, stops and waits behind
    // b keeping 50 units (its text); a ends, and the loop's next turn may
    // begin b's fourth try.
    void aloneBesideAText()
    {
        bStopsThreeTimes();
        call("c").handsBack();
        EXPECT_TRUE(stop("c", 700, 50));
        end("a");
    }

    // A try built again counts as building for an hour: only a test that
    // says so sees one waiting for its downloads.
    std::unique_ptr<Admission::Main> main = std::make_unique<Admission::Main>(admission, &loop, beginning(), 3600.0);

private:
    size_t index(std::string const& name) const
    {
        for (size_t i = 0; i < _calls.size(); ++i) {
            if (_calls[i]->name() == name) return i;
        }
        throw std::runtime_error("no request " + name);
    }

    std::vector<std::shared_ptr<Call>> _calls;
    char _names[128] = {};
    std::map<Account, int64_t> _charged;
};

TEST_F(RebuildTest, AStoppedTryStartsAgainOnWhatItCountedBesideTheOthers)
{
    offer("a", 100);
    offer("b", 100);
    ASSERT_EQ(begun.size(), 2u);
    // a holds 500 units, within the limit; b passes its estimate while they
    // reach the limit together: b stops, and is built again.
    hold("a", 500);
    EXPECT_TRUE(stop("b", 600));
    // Not beside a's 500 (it counted 600): it waits, while a request that
    // fits starts beside a.
    EXPECT_EQ(last("b")->attempt.count, 0u);
    offer("small", 10);
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "small#0"}));
    // Once a holds less, b's second try starts on its figure, beside a and
    // the small one, admitted with what it counted.
    hold("a", -400);
    end("small");
    ASSERT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "small#0", "b#1"}));
    EXPECT_EQ(last("b")->attempt.figure, 600 * unit);
    EXPECT_EQ(last("b")->admitted, 600 * unit);
    EXPECT_EQ(last("b")->account, begun[1].account) << "its account goes with it";
    EXPECT_EQ(main->builtAgain(), 1u);
    // Beside it, what fits keeps starting.
    offer("after", 10);
    EXPECT_EQ(order().back(), "after#0");
}

TEST_F(RebuildTest, ATryWaitingForRoomIsPassedOnlyWithinItsFigure)
{
    offer("a", 100);
    offer("b", 100);
    hold("a", 700);
    EXPECT_TRUE(stop("b", 400));
    // b waits for 400 units beside a's 700. Requests of 100 that fit pass it,
    // as long as they come to its figure together: four.
    for (int i = 0; i < 6; ++i) {
        offer("s" + std::to_string(i), 100);
        if (last("s" + std::to_string(i)) != nullptr) end("s" + std::to_string(i));
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "s0#0", "s1#0", "s2#0", "s3#0"}));
    // The fifth waits for it, although it fits, and the sixth behind the
    // fifth: once a ends, b starts first, then the held in the order they
    // came.
    end("a");
    EXPECT_EQ(order(),
              (std::vector<std::string>{"a#0", "b#0", "s0#0", "s1#0", "s2#0", "s3#0", "b#1", "s4#0", "s5#0"}));
}

// Tries to be built again start in the order they stopped, each as soon as
// its figure fits; one that does not fit keeps those behind it waiting. A
// try built again builds for a moment after it starts, and the next waits
// for it meanwhile (a burst built again at once stops itself again); from
// then on it waits for its downloads (its operation stays in progress,
// holding what it built) and keeps none waiting that fits beside it.
TEST_F(RebuildTest, ATryBuiltAgainWaitingForItsDownloadsKeepsNoneWaitingThatFits)
{
    main = std::make_unique<Admission::Main>(admission, &loop, beginning(), 0.05);
    offer("a", 50);
    offer("b", 50);
    offer("c", 50);
    offer("d", 50);
    hold("a", 950);
    EXPECT_TRUE(stop("b", 600));
    EXPECT_TRUE(stop("c", 100));
    EXPECT_TRUE(stop("d", 90));
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "d#0"}));
    EXPECT_EQ(main->waitingAgain(), 3u);
    // Beside a's 450, c's 100 would fit, but waits behind b's 600.
    shrink("a", 500);
    EXPECT_EQ(order().size(), 4u);
    // Once a holds little, b starts; c and d wait while it builds, though
    // they fit beside it.
    shrink("a", 400);
    hold("b", 600);
    main->rest();
    turn();
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "d#0", "b#1"}));
    // Then it waits for its downloads: c and d start beside it.
    EXPECT_TRUE(turnUntil([&] { return order().size() == 7; }));
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "d#0", "b#1", "c#1", "d#1"}));
    EXPECT_EQ(main->waitingAgain(), 0u);
    EXPECT_EQ(last("b")->attempt.figure, 600 * unit);
    EXPECT_EQ(last("d")->attempt.figure, 100 * unit);
}

// What a request waiting to be built again holds (its text, what its loads
// fetched) is part of what its next try takes: it never waits for room
// that only its own waiting keeps.
TEST_F(RebuildTest, ATryWaitingNeverWaitsForWhatItKeeps)
{
    offer("a", 50);
    offer("b", 50);
    hold("a", 500);
    // b keeps 200 units while it waits; its next try reserves 800 of them.
    EXPECT_TRUE(stop("b", 800, 200));
    shrink("a", 450);
    ASSERT_EQ(last("b")->attempt.count, 1u) << "800 fit beside a's 50, its own 200 among them";
    EXPECT_EQ(last("b")->attempt.figure, 800 * unit);
}

// A try built again that stops again beside tries in progress holds the
// next back until one of them ends or holds less (or a moment has passed):
// the next one's figure is no surer, and tries started one after another
// beside the same builds stop one after another.
TEST_F(RebuildTest, ATryStoppedAgainHoldsTheNextBackUntilWhatItStoppedBesideChanges)
{
    offer("a", 100);
    offer("b", 100);
    offer("c", 100);
    hold("a", 750);
    EXPECT_TRUE(stop("b", 300));
    EXPECT_TRUE(stop("c", 300));
    shrink("a", 200);
    ASSERT_EQ(order().back(), "b#1");
    // Stopped again beside a's 550: c's 300 would fit, but waits.
    EXPECT_TRUE(stop("b", 500));
    EXPECT_EQ(order().back(), "b#1");
    shrink("a", 100);
    EXPECT_EQ(order().back(), "c#1");
    // Once a ends, what b stopped beside is gone; c builds still, so b
    // waits for it alone.
    end("a");
    EXPECT_EQ(order().back(), "c#1");
    end("c");
    EXPECT_EQ(order().back(), "b#2");
}

TEST_F(RebuildTest, EachStopRaisesTheFigureAndTheFourthTryRunsAlone)
{
    offer("a", 100);
    offer("b", 100);
    hold("a", 950);
    // Stopped early on, at 150 units: its next figure is twice the last.
    EXPECT_TRUE(stop("b", 150));
    shrink("a", 550);
    ASSERT_EQ(last("b")->attempt.count, 1u);
    EXPECT_EQ(last("b")->attempt.figure, 200 * unit);
    // Stopped at 700: what it counted.
    EXPECT_TRUE(stop("b", 700));
    shrink("a", 200);
    ASSERT_EQ(last("b")->attempt.count, 2u);
    EXPECT_EQ(last("b")->attempt.figure, 700 * unit);
    // The fourth reserves the limit: it waits until a has ended, and
    // nothing starts beside it.
    EXPECT_TRUE(stop("b", 900));
    EXPECT_EQ(last("b")->attempt.count, 2u);
    offer("small", 1);
    EXPECT_EQ(order().back(), "small#0") << "passes it, within its credit";
    end("small");
    // Memory counted to none of the requests, as where one has just ended.
    Memory::Account other;
    Memory::charge(other.tag(), int64_t(150 * unit));
    end("a");
    ASSERT_EQ(last("b")->attempt.count, 3u);
    EXPECT_EQ(last("b")->attempt.figure, admission.limit());
    offer("beside", 1);
    EXPECT_EQ(order().back(), "b#3");
    // Stopped on its try alone, beside what others hold: by itself it stays
    // below the limit, so it is built again, alone again.
    EXPECT_TRUE(stop("b", 950));
    Memory::charge(other.tag(), -int64_t(150 * unit));
    ASSERT_EQ(last("b")->attempt.count, 4u);
    EXPECT_EQ(last("b")->attempt.figure, admission.limit());
    EXPECT_EQ(order().back(), "b#4") << "before the held request";
    // Where it passes the limit by itself, it is answered with the budget's
    // text, and the held request begins.
    EXPECT_FALSE(stop("b", 1100));
    EXPECT_TRUE(call("b").answered());
    EXPECT_EQ(order().back(), "beside#0");
    EXPECT_EQ(main->builtAgain(), 4u);
    EXPECT_EQ(main->refused(), 1u);
}

// A try that runs alone starts once no other try is in progress, beside
// requests that wait to be built again (it does not wait for them to go:
// they wait behind it), admitted with all they leave; stopped only because
// of what they keep, it is built again, never answered with the budget's
// text.
TEST_F(RebuildTest, ATryAloneStartsBesideRequestsWaitingToBeBuiltAgain)
{
    bStopsThreeTimes();
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "b#1", "b#2"}));
    // Its fourth try runs alone: it waits for a and c. c stops meanwhile,
    // and waits behind it keeping 50 units.
    EXPECT_TRUE(stop("c", 700, 50));
    EXPECT_EQ(main->waitingAgain(), 2u);
    end("a");
    ASSERT_EQ(order().back(), "b#3");
    EXPECT_EQ(last("b")->attempt.figure, admission.limit());
    uint64_t const admitted = last("b")->admitted;
    EXPECT_LE(admitted, admission.limit() - 50 * unit);
    EXPECT_GT(admitted, admission.limit() - 100 * unit);
    // Stopped beside c's 50 units: built again, never refused; in the order
    // the tries stopped, so c's goes first, and b's fifth once c's ends.
    EXPECT_TRUE(stop("b", 1000, 10));
    EXPECT_EQ(order().back(), "c#1");
    EXPECT_EQ(main->refused(), 0u);
    EXPECT_EQ(main->waitingAgain(), 1u);
    end("c");
    EXPECT_EQ(order().back(), "b#4");
    EXPECT_EQ(last("b")->attempt.figure, admission.limit());
}

// A try that ran alone and stopped beside what requests waiting to be
// built again keep here (their texts) hands them back to the queue, where
// they hold nothing here and keep their time: its next try has all there
// is, alone. (Each fits by itself, none beside the others' texts.)
TEST_F(RebuildTest, ATryAloneThatStopsBesideRequestsWaitingHandsThemBack)
{
    aloneBesideAText();
    ASSERT_EQ(order().back(), "b#3");
    EXPECT_TRUE(stop("b", 1000, 10));
    EXPECT_TRUE(call("c").handedBack());
    EXPECT_EQ(main->waitingAgain(), 0u) << "c waits in the queue, not here";
    EXPECT_EQ(order().back(), "b#4");
    EXPECT_EQ(last("b")->admitted, admission.limit() - uint64_t(Admission::memoryInUse() - last("b")->account->held()))
        << "admitted with all there is";
    EXPECT_EQ(main->refused(), 0u);
}

// A try that runs alone and hands back the requests waiting beside it
// waits until the broker has taken their copies: until then they are in
// hand, and their texts held for them (the process's count), however long
// that takes; what the process holds for others beyond them, a moment at
// the most. Before, it waited a moment in all, and on a busy broker stopped
// again beside the texts on their way, and then once more, and was
// answered with the budget's text. (A moment of a millisecond here.)
TEST_F(RebuildTest, ATryAloneWaitsForTheCopiesOfThoseItHandedBack)
{
    main = std::make_unique<Admission::Main>(admission, &loop, beginning(), 0.001);
    Admission::Broker broker(admission, &loop);
    std::map<std::string, uint64_t> weights;
    for (char const* name : {"a", "b", "c"}) weights[name] = broker.onArrived(name, 1);
    aloneBesideAText();
    broker.onEnded(weights["a"]);
    ASSERT_EQ(order().back(), "b#3");
    // b stops beside c's text: c is handed back, its text on its way to
    // the queue with its copy (held for it from then on, on the process's
    // count).
    Memory::charge(Memory::process, 50 * int64_t(unit));
    Memory::holdForRequests(50 * int64_t(unit));
    EXPECT_TRUE(stop("b", 1000, 10));
    ASSERT_TRUE(call("c").handedBack());
    double const cleared = loop.now();
    turnUntil([&] { return loop.now() - cleared > 0.2; });
    EXPECT_EQ(order().back(), "b#3") << "b's fifth try waits for c's copy";
    // The broker has c's copy: its text goes, and c ends here.
    Memory::holdForRequests(-50 * int64_t(unit));
    Memory::charge(Memory::process, -50 * int64_t(unit));
    broker.onEnded(weights["c"]);
    EXPECT_TRUE(turnUntil([&] { return order().back() == "b#4"; }));
    EXPECT_EQ(last("b")->admitted, admission.limit() - uint64_t(Admission::memoryInUse() - last("b")->account->held()))
        << "admitted with all there is";
    EXPECT_EQ(main->refused(), 0u);
}

TEST_F(RebuildTest, OneThatAlonePassesTheLimitIsNotBuiltAgain)
{
    offer("a", 10);
    offer("b", 10);
    hold("a", 100);
    // b by itself (and the process's own) reaches the limit.
    EXPECT_FALSE(stop("b", 1100));
    EXPECT_EQ(main->builtAgain(), 0u);
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0"}));
}

TEST_F(RebuildTest, ATryWaitingEndsWithItsDeadlineAndAStopKeepsIt)
{
    offer("a", 100);
    offer("b", 100);
    offer("c", 100);
    hold("a", 500);
    hold("c", 200);
    EXPECT_TRUE(stop("b", 600));
    EXPECT_TRUE(stop("c", 600));
    // Both wait; a request that does not fit beside a is held.
    offer("held", 600);
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0"}));
    // b's deadline: it is dropped, never begun again. A stop gives the held
    // request back, while c, which has begun, is still built.
    call("b").end();
    turn();
    main->giveBack();
    EXPECT_TRUE(call("held").requeued());
    EXPECT_FALSE(call("c").requeued());
    end("a");
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "c#1"}));
}

// A small request (estimated at a 64th of the limit at the most: 16 units
// here) waits only for room: it starts past requests held before it and
// past the next try to be built again beyond that one's credit, taking
// nothing off it. One just above a 64th waits in its turn. Before, a small
// one waited in the order it came behind all of them.
class SmallRequestTest : public RebuildTest {
public:
    // a holds 900 units; a request of 300 that does not fit beside it is
    // held.
    void behindAHeldRequest()
    {
        offer("a", 100);
        hold("a", 900);
        offer("held", 300);
        ASSERT_EQ(order(), (std::vector<std::string>{"a#0"}));
    }

    // b waits for 400 units beside a's 700; four requests of 100 have
    // passed it, which is all its credit, and a fifth is held.
    void pastATryWaitingBeyondItsCredit()
    {
        offer("a", 100);
        offer("b", 100);
        hold("a", 700);
        ASSERT_TRUE(stop("b", 400));
        for (int i = 0; i < 4; ++i) {
            offer("s" + std::to_string(i), 100);
            end("s" + std::to_string(i));
        }
        offer("held", 100);
        ASSERT_EQ(order().back(), "s3#0");
    }
};

struct Situation {
    char const* name;
    void (SmallRequestTest::*bring)();
};

void PrintTo(Situation const& situation, std::ostream* out) { *out << situation.name; }

class SmallRequestSituationTest : public SmallRequestTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(SmallRequestSituationTest, StartsAsSoonAsItFits)
{
    (this->*GetParam().bring)();
    if (HasFatalFailure()) return;
    std::vector<std::string> const before = order();
    offer("larger", 17);
    EXPECT_EQ(order(), before) << "above a 64th of the limit it waits in its turn";
    offer("small", 16);
    ASSERT_EQ(order().back(), "small#0");
    EXPECT_EQ(last("small")->admitted, 16 * unit);
    // Those it passed start in their turn, as before.
    end("small");
    EXPECT_EQ(order().back(), "small#0");
}

Situation const situations[] = {
    {"BehindAHeldRequest", &SmallRequestTest::behindAHeldRequest},
    {"PastATryWaitingBeyondItsCredit", &SmallRequestTest::pastATryWaitingBeyondItsCredit},
};

INSTANTIATE_TEST_SUITE_P(Situations, SmallRequestSituationTest, ::testing::ValuesIn(situations),
                         [](::testing::TestParamInfo<Situation> const& info) { return std::string(info.param.name); });

// Small requests in progress together reserve a 16th of the limit at the
// most (64 units here) past others waiting, each the larger of its count
// and its figure, but no more than a small one (16 units): one that has
// grown (a picture it measures) keeps no other small one waiting but for
// room.
TEST_F(SmallRequestTest, SmallOnesPassOthersWithinAShare)
{
    behindAHeldRequest();
    offer("s0", 8);
    ASSERT_EQ(order().back(), "s0#0");
    hold("s0", 40);
    for (int i = 1; i < 5; ++i) offer("s" + std::to_string(i), 16);
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "s0#0", "s1#0", "s2#0", "s3#0"}))
        << "16 for s0 and three times 16 come to 64";
    end("s1");
    EXPECT_EQ(order().back(), "s4#0");
    for (int i : {0, 2, 3, 4}) end("s" + std::to_string(i));
    end("a");
    EXPECT_EQ(order().back(), "held#0");
}

// A try that runs alone waits for nothing to be in progress: small
// requests pass it only as others do, each taking its figure off its
// credit, so that a stream of them never keeps it waiting.
TEST_F(SmallRequestTest, SmallOnesPassATryAloneOnlyWithinItsCredit)
{
    main = std::make_unique<Admission::Main>(admission, &loop, beginning(), 0.05);
    offer("a", 100);
    offer("b", 100);
    hold("a", 950);
    ASSERT_TRUE(stop("b", 150));
    shrink("a", 550);
    ASSERT_TRUE(stop("b", 700));
    shrink("a", 200);
    ASSERT_TRUE(stop("b", 900));
    ASSERT_EQ(last("b")->attempt.count, 2u) << "its fourth try waits for a to end";
    // Past the moment a try stopped again holds the next back for, while
    // all pass.
    double const stopped = loop.now();
    turnUntil([&] { return loop.now() - stopped > 0.1; });
    uint64_t passed = 0;
    for (; passed < 100; ++passed) {
        std::string const name = "s" + std::to_string(passed);
        offer(name, 16);
        if (last(name) == nullptr) break;
        end(name);
    }
    ASSERT_LT(passed, 100u) << "held once its credit (the limit) is taken";
    EXPECT_LE(passed * 16 * unit, admission.limit());
    end("a");
    EXPECT_EQ(order().back(), "b#3");
    end("b");
    EXPECT_EQ(order().back(), "s" + std::to_string(passed) + "#0");
}

// A request that waits for the small ones in progress only (it would fit
// without them) is passed by no further small one: they let it start.
TEST_F(SmallRequestTest, SmallOnesLetStartWhatWaitsOnlyForThem)
{
    offer("a", 100);
    hold("a", 950);
    offer("held", 100);
    offer("s0", 16);
    ASSERT_EQ(order(), (std::vector<std::string>{"a#0", "s0#0"}));
    hold("s0", 40);
    // 900, 40 and 100 pass the limit; without s0 held would fit.
    shrink("a", 50);
    offer("s1", 16);
    EXPECT_EQ(order().back(), "s0#0");
    end("s0");
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "s0#0", "held#0", "s1#0"}));
}

// Both halves of an admission 1 GiB above what the program holds, the main
// loop's beginning requests as the daemon does, for the broker thread's
// half's charges: requests of markup (each "<" estimated as a tag) arrive
// there and are offered to the main loop's half.
class WindowTest : public RebuildTest {
protected:
    static constexpr int64_t mb = int64_t(1) << 20;

    // Requests `name` of `tags` "<" each arrive, in the order of their names.
    void arrive(std::map<std::string, size_t> const& tags)
    {
        for (auto const& [name, count] : tags) {
            bodies[name] = R"({"mime":{"x":")" + std::string(count, '<') + R"("}})";
            std::string const& body = bodies[name];
            EXPECT_EQ(broker.onArrived(body.data(), body.size()), weight(name));
            offer(name, weight(name), half);
        }
    }
    uint64_t weight(std::string const& name) const
    {
        std::string const& body = bodies.at(name);
        return Admission::weigh(body.data(), body.size());
    }
    // Try `count` of `name` (the first by default), counted `held` MiB,
    // stops and waits to be built again keeping `keeps` of them.
    void stopTry(std::string const& name, int64_t held, int64_t keeps, unsigned count = 0)
    {
        Memory::charge(accounts[name]->tag(), held * mb);
        ASSERT_TRUE(accounts[name]->stopped());
        half.stopped(
            callbackOf(name), Try{count, weight(name)}, accounts[name],
            [name] { return std::make_shared<std::string const>(name); }, "note", Fetched());
        EXPECT_FALSE(call(name).answered());
        Memory::charge(accounts[name]->tag(), (keeps - held) * mb);
        half.ended(operation(name));
        turn();
    }

    // a's first try, counted `a` MiB, stops beside b, counted `b` MiB, and
    // 150 MiB of none of the requests, and waits to be built again keeping
    // 10 MiB (its text).
    void stopBesideB(int64_t a, int64_t b)
    {
        Memory::charge(other.tag(), 150 * mb);
        Memory::charge(accounts["b"]->tag(), b * mb);
        stopTry("a", a, 10);
    }

    void TearDown() override
    {
        // What the test counted by hand goes before the accounts close.
        for (auto& [name, account] : accounts) Memory::charge(account->tag(), -account->held());
        Memory::charge(other.tag(), -other.held());
        RebuildTest::TearDown();
    }

    Admission near{uint64_t(Admission::memoryInUse()) + 1024 * mb};
    Admission::Broker broker{near, &loop};
    // Memory of none of the requests.
    Memory::Account other;
    std::map<std::string, std::string> bodies;
    std::map<std::string, Account> accounts;
    Admission::Main half{near, &loop,
                         [this](Admission::Body body, Callback& callback, Try attempt, Account account, Fetched) {
                             if (!Quillmere::Rabbit::App::Call::of(callback)->begin()) return;
                             accounts[*body] = account;
                             if (beginning) beginning(*body);
                             half.started(operation(*body), attempt, account);
                         }};
    // Called as each try begins, before its operation has started.
    std::function<void(std::string const&)> beginning;
};

// The broker thread's half charges a request waiting to be built again
// what it holds while it waits, not its estimate: requests keep coming
// beside it (the consumer's window draws them) where those in hand would
// otherwise keep it shut. Requests estimated at some 370 and 280 MiB.
TEST_F(WindowTest, TheWindowDrawsBesideRequestsWaitingToBeBuiltAgain)
{
    arrive({{"a", 650000}, {"b", 650000}, {"c", 490000}});
    // a and b in progress, c held: in hand, some 1,030 MiB are charged.
    EXPECT_EQ(accounts.size(), 2u);
    EXPECT_EQ(half.waitingHeld(), 1u);
    EXPECT_FALSE(broker.onRoom());

    // a stops beside b and memory of none of the requests, and waits to be
    // built again keeping 10 MiB (its text): c starts in its place.
    stopBesideB(600, 400);
    EXPECT_EQ(half.waitingAgain(), 1u);
    EXPECT_EQ(half.waitingHeld(), 0u);
    // Charged 10 MiB for a where it was 370: there is room for more.
    EXPECT_GT(near.relief(), 350 * mb);
    EXPECT_LT(near.relief(), 400 * mb);
    EXPECT_TRUE(broker.onRoom());
    EXPECT_TRUE(broker.onAnnounced(1 * mb));
}

// A try that runs alone is charged the whole limit from the moment it is
// taken from those waiting to be built again, its beginning included (the
// parse of its text, on the main loop): were it charged nothing meanwhile,
// the broker thread's half would see room and draw requests whose bodies
// then sit beside it, where the try needs all there is.
TEST_F(WindowTest, ATryThatRunsAloneKeepsTheWindowShutAsItBegins)
{
    arrive({{"a", 1000}});
    ASSERT_EQ(accounts.size(), 1u);
    std::vector<bool> room;
    beginning = [&](std::string const&) { room.push_back(broker.onRoom() || broker.onAnnounced(1 * mb)); };
    // Its third try stops beside memory of none of the requests: its next
    // runs alone, and begins at once, nothing else being in progress.
    Memory::charge(other.tag(), 500 * mb);
    stopTry("a", 600, 10, 2);
    Memory::charge(other.tag(), -500 * mb);
    ASSERT_EQ(room.size(), 1u) << "its next try began";
    EXPECT_FALSE(room[0]) << "no room while a try alone begins";
    EXPECT_FALSE(broker.onRoom()) << "nor once it is in progress";
}

// A try built again is charged its figure while it builds, and only what
// it holds once it waits for its downloads: charged its figure all along,
// it kept the window shut, and the small requests behind it in the queue
// waiting, for as long as the network took. A request estimated at some
// 370 MiB stops at 1,010 MiB beside memory of none of the requests; its
// next try, figured so, holds 100 MiB as it waits.
TEST_F(WindowTest, ATryBuiltAgainThatWaitsForItsDownloadsIsChargedWhatItHolds)
{
    arrive({{"a", 650000}});
    Memory::charge(other.tag(), 100 * mb);
    stopTry("a", 1010, 10);
    Memory::charge(other.tag(), -100 * mb);
    ASSERT_EQ(half.waitingAgain(), 0u) << "its next try began at once, nothing else being in progress";
    EXPECT_FALSE(broker.onAnnounced(100 * mb)) << "charged its figure while it builds";

    Memory::charge(accounts["a"]->tag(), 90 * mb);
    EXPECT_TRUE(turnUntil([&] { return broker.onAnnounced(100 * mb); })) << "charged what it holds as it waits";
    EXPECT_TRUE(broker.onRoom());
}

// While a request stopped for memory waits to be built again, a request
// held for room behind it is charged only its body, not its estimate:
// charged the estimate, it would keep the window shut, and every request
// behind it in the queue waiting, until the stopped one had been built.
// Requests estimated at some 370, 370 and 630 MiB.
TEST_F(WindowTest, ARequestHeldBehindOneStoppedIsChargedItsBody)
{
    arrive({{"a", 650000}, {"b", 650000}, {"c", 1100000}});
    // Nothing has stopped: c, held, is charged its estimate.
    ASSERT_EQ(half.waitingHeld(), 1u);
    EXPECT_FALSE(broker.onRoom());
    EXPECT_FALSE(broker.onAnnounced(1 * mb));

    // a stops beside b and memory of none of the requests, and waits to be
    // built again keeping 10 MiB (its text); c still does not fit beside b.
    stopBesideB(400, 600);
    ASSERT_EQ(half.waitingAgain(), 1u);
    ASSERT_EQ(half.waitingHeld(), 1u);
    // b's 370 MiB, a's 10 and c's body are charged, where c's estimate
    // would bring it to the limit: there is room for more, a large body
    // too.
    EXPECT_TRUE(broker.onRoom());
    EXPECT_TRUE(broker.onAnnounced(20 * mb));
}

} // namespace
