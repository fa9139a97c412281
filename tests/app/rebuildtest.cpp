// When the main loop's half of admission starts a request stopped for
// memory again, and what it decides about one: with requests of its own
// (calls whose deadline and end the test decides) and operations that are
// only names, whose memory the test counts to their accounts by hand (a
// count, no memory). The figures are in units of 64 MiB, the limit 1,024
// units above what the test program holds, and every figure that decides
// lies 50 units or more from it, so that what the program allocates by
// itself meanwhile decides nothing.

#include "amqp/envelope.h"
#include "app/admission.h"
#include "event/loop.h"
#include "rabbit/appcall.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace Memory = Quillmere::Toolbox::Memory;
using Quillmere::Rabbit::Rpc::Callback;
using Try = Admission::Main::Try;
using Account = Admission::Main::Account;

// What the figures count in.
constexpr uint64_t unit = uint64_t(64) << 20;

// A request as the RPC server hands it over, whose end the test decides.
class Call : public Callback::Impl, public Quillmere::Rabbit::App::Call {
public:
    Call(std::string name, uint64_t weight) : _name(std::move(name)), _weight(weight) {}

    std::string const& name() const { return _name; }
    bool requeued() const { return _requeued; }
    bool answered() const { return _answered; }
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
    void whenAbandoned(std::function<void()> handler) override { _handler = std::move(handler); }
    void hold() override {}
    bool begin() override { return !_abandoned->load(); }
    std::shared_ptr<std::string const> body() const override { return nullptr; }
    uint64_t weight() const override { return _weight; }
    void deadline(std::chrono::steady_clock::time_point, std::string const&) override {}

private:
    std::string _name;
    uint64_t _weight;
    bool _requeued = false;
    bool _answered = false;
    std::shared_ptr<std::atomic<bool>> _abandoned = std::make_shared<std::atomic<bool>>(false);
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
    void offer(std::string const& name, uint64_t units)
    {
        auto call = std::make_shared<Call>(name, units * unit);
        _calls.push_back(call);
        Callback callback(call);
        main->offer(std::make_shared<std::string const>(name), callback);
    }

    // The request `name`'s call.
    Call& call(std::string const& name) { return *_calls.at(index(name)); }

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
    // admission decides, and, where it is built again, its operation ends
    // having freed what it held (the loop's next turn begins what may).
    bool stop(std::string const& name, int64_t units)
    {
        Begun const try_ = *last(name);
        hold(name, units - try_.account->held() / int64_t(unit));
        EXPECT_TRUE(try_.account->stopped()) << name;
        bool const again = main->buildsAgain(*try_.account, try_.attempt);
        if (again) {
            Callback callback(std::shared_ptr<Callback::Impl>(_calls.at(index(name))));
            main->again(std::make_shared<std::string const>(name), callback, try_.attempt, try_.account);
        }
        end(name);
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

    // The operation of `name` ends, having freed what it held.
    void end(std::string const& name)
    {
        hold(name, -last(name)->account->held() / int64_t(unit));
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
    std::unique_ptr<Admission::Main> main = std::make_unique<Admission::Main>(
        admission, &loop, [this](Admission::Body body, Callback& callback, Try attempt, Account account) {
            // As the daemon begins one: not where it has ended meanwhile.
            if (!Quillmere::Rabbit::App::Call::of(callback)->begin()) return;
            begun.push_back(Begun{*body, attempt, account, account->admitted()});
            main->started(operation(*body), attempt, account);
        });

private:
    size_t index(std::string const& name) const
    {
        for (size_t i = 0; i < _calls.size(); ++i) {
            if (_calls[i]->name() == name) return i;
        }
        throw std::runtime_error("no request " + name);
    }

    std::vector<std::shared_ptr<Call>> _calls;
    char _names[64] = {};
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

TEST_F(RebuildTest, TriesToBeBuiltAgainStartOneAtATime)
{
    offer("a", 50);
    offer("b", 50);
    offer("c", 50);
    hold("a", 700);
    EXPECT_TRUE(stop("b", 400));
    EXPECT_TRUE(stop("c", 350));
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0"}));
    // Once a holds little, both would fit beside it: b starts, c waits for
    // it, while a request of its own starts beside them.
    shrink("a", 650);
    offer("s", 100);
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "b#1", "s#0"}));
    end("b");
    EXPECT_EQ(order(), (std::vector<std::string>{"a#0", "b#0", "c#0", "b#1", "s#0", "c#1"}));
    EXPECT_EQ(last("c")->attempt.figure, 350 * unit);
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
    // Stopped on its try alone, it is not built again, although the memory
    // of the others would have let it by itself: its answer is the budget's.
    bool const again = stop("b", 950);
    Memory::charge(other.tag(), -int64_t(150 * unit));
    EXPECT_FALSE(again);
    EXPECT_EQ(order().back(), "beside#0") << "begins once b has ended";
    EXPECT_EQ(main->builtAgain(), 3u);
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

} // namespace
