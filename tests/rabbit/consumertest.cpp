// The queue consumer against the local broker: named and broker-named
// sources, counters, prefetch, the graceful stop and the state guards.

#include "brokerfixture.h"

#include "rabbit/consumer.h"
#include "support/amqpproxy.h"

#include "event/loop.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "amqp/numericfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Quillmere::Rabbit::Consumer;
using Quillmere::Rabbit::Endpoint;
using namespace RabbitTest;

namespace {

// Records what a consumer reports and lets each test act on it.
class Handler : public Consumer::Handler {
public:
    void onStarted(Consumer* consumer, std::string_view const& queue) override
    {
        events.push_back("started");
        startedQueue = queue;
        if (started) started(consumer);
    }
    void onReceived(Consumer* consumer, AMQP::Message const& message, unsigned long tag, bool redelivered) override
    {
        events.push_back("received:" + std::string(message.body() ? message.body() : "", message.bodySize()));
        received(consumer, message, tag, redelivered);
    }
    void onStopped(Consumer* consumer) override
    {
        events.push_back("stopped");
        if (stopped) stopped(consumer);
    }
    void onError(Consumer* consumer, char const* message) override
    {
        events.push_back(std::string("error:") + message);
        if (error) error(consumer);
    }
    bool onAnnounced(Consumer* consumer, uint64_t size) override
    {
        return announced ? announced(consumer, size) : true;
    }
    bool onRoom(Consumer* consumer) override
    {
        ++roomAsked;
        return room ? room(consumer) : true;
    }

    std::function<void(Consumer*)> started;
    std::function<void(Consumer*, AMQP::Message const&, unsigned long, bool)> received =
        [](Consumer* consumer, AMQP::Message const&, unsigned long tag, bool) { consumer->ack(tag); };
    std::function<void(Consumer*)> stopped;
    std::function<void(Consumer*)> error;
    std::function<bool(Consumer*, uint64_t)> announced;
    std::function<bool(Consumer*)> room;
    int roomAsked = 0;
    std::vector<std::string> events;
    std::string startedQueue;
};

// The consumer on each kind of queue.
class ConsumerQueueTest : public ::testing::TestWithParam<QueueKind> {};

TEST(ConsumerTest, NamedQueueCountsEveryDelivery)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string queue = uniqueName("named");
    int stateAtStart = -1;

    handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool redelivered) {
        EXPECT_FALSE(redelivered);
        c->ack(tag);
        if (c->consumed() == 2) {
            EXPECT_TRUE(c->stop());
        }
    };
    handler.started = [&](Consumer* c) { stateAtStart = c->state(); };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        client.request(queue, "hello", std::nullopt, "c1");
        client.request(queue, "", std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
        EXPECT_EQ(consumer->state(), Consumer::consuming);
        EXPECT_EQ(consumer->queue(), queue);
    });

    ASSERT_TRUE(loop.run());
    EXPECT_TRUE(connection.errors.empty());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"started", "received:hello", "received:", "stopped"}));
    EXPECT_EQ(handler.startedQueue, queue);
    EXPECT_EQ(stateAtStart, Consumer::consuming);
    EXPECT_EQ(consumer->consumed(), 2u);
    EXPECT_EQ(consumer->acked(), 2u);
    EXPECT_EQ(consumer->rejected(), 0u);
    EXPECT_EQ(consumer->active(), 0u);
    EXPECT_EQ(consumer->state(), Consumer::stopping);
    // "hello" with a correlation id: properties 2 flag octets + 1 + 2, plus
    // 8, plus 5 body bytes; the empty message: 2 + 8 + 0.
    EXPECT_EQ(consumer->bytes(), (2u + 3u + 8u + 5u) + (2u + 8u));
}

// Sources that ask for a queue the broker names: bound at the first colon,
// or (empty text) not bound at all.
TEST(ConsumerTest, BrokerNamedQueueSources)
{
    struct Source {
        std::string text;
        std::string exchange;
        std::string key;  // empty: the queue's own name on the default exchange
    };
    std::string key = uniqueName("key");
    const std::vector<Source> sources = {
        {"amq.direct:" + key, "amq.direct", key},
        {"amq.direct:" + key + ":second:colon", "amq.direct", key + ":second:colon"},
        {"", "", ""},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE("source \"" + source.text + "\"");
        Loop loop;
        Connection connection(loop);
        Client client(connection.get());
        Handler handler;
        int stateAtStart = -1;
        handler.started = [&](Consumer* c) {
            stateAtStart = c->state();
            client.request(source.key.empty() ? c->queue() : source.key, "payload", std::nullopt, std::nullopt,
                           source.exchange);
        };
        handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
            c->ack(tag);
            c->stop();
        };
        handler.stopped = [&](Consumer*) { connection.get()->close(); };
        Consumer consumer(connection.get(), Endpoint(source.text), &handler);
        EXPECT_EQ(consumer.state(), Consumer::declaring);
        EXPECT_EQ(consumer.queue(), "");

        ASSERT_TRUE(loop.run());
        EXPECT_EQ(handler.events, (std::vector<std::string>{"started", "received:payload", "stopped"}));
        EXPECT_EQ(stateAtStart, Consumer::declaring);
        EXPECT_EQ(consumer.queue().rfind("amq.gen-", 0), 0u) << consumer.queue();
        EXPECT_EQ(handler.startedQueue, consumer.queue());
    }
}

// With a prefetch of 2 the broker holds the rest back until deliveries are
// acknowledged: the queue still shows them as ready.
TEST_P(ConsumerQueueTest, PrefetchLimitsDeliveriesInProgress)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string queue = uniqueName("prefetch");
    std::vector<unsigned long> held;
    int readyWhileHolding = -1;

    handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
        if (readyWhileHolding >= 0) {
            c->ack(tag);
            if (c->consumed() == 5) c->stop();
            return;
        }
        held.push_back(tag);
        if (held.size() < 2) return;
        client.count(queue, [&](uint32_t ready) {
            readyWhileHolding = static_cast<int>(ready);
            EXPECT_EQ(consumer->consumed(), 2u);
            for (unsigned long t : held) consumer->ack(t);
        });
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        for (int i = 0; i < 5; ++i) client.request(queue, "m", std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 2, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(readyWhileHolding, 3);
    EXPECT_EQ(consumer->consumed(), 5u);
    EXPECT_EQ(consumer->acked(), 5u);
}

// The window draws deliveries one more at a time while the handler has
// room: with six waiting and a prefetch of six, the broker hands out one
// while the handler says it has no room (the rest stay in the queue, not
// sent to be given back), and once there is room again each delivery taken
// widens the window by one until it reaches the prefetch count, where it is
// lifted (the subscription's count alone then holds the broker back).
TEST_P(ConsumerQueueTest, TheWindowDrawsOneMoreAtATimeWhileThereIsRoom)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string queue = uniqueName("window");
    bool room = false;
    std::vector<unsigned long> held;
    int readyWhileFull = -1;
    std::vector<unsigned long> windows;
    std::function<void()> countWhileFull;

    handler.room = [&](Consumer*) { return room; };
    handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
        held.push_back(tag);
        windows.push_back(c->window());
        if (held.size() == 1) loop.later(countWhileFull);
        if (held.size() == 6) {
            for (unsigned long t : held) c->ack(t);
            c->stop();
        }
    };
    // A count taken before every request is in the queue says less: asked
    // again until the five wait there.
    countWhileFull = [&] {
        client.count(queue, [&](uint32_t ready) {
            if (ready < 5) return loop.later(countWhileFull);
            readyWhileFull = static_cast<int>(ready);
            EXPECT_EQ(consumer->consumed(), 1u);
            EXPECT_EQ(consumer->window(), 1u);
            room = true;
            consumer->widen();
        });
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        for (int i = 0; i < 6; ++i) client.request(queue, "w" + std::to_string(i), std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 6, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(readyWhileFull, 5);
    EXPECT_EQ(consumer->consumed(), 6u);
    EXPECT_EQ(consumer->acked(), 6u);
    EXPECT_EQ(consumer->rejected(), 0u);
    // One more each time: the window stood at the deliveries in hand when
    // each was handed out, until the sixth, the prefetch count.
    EXPECT_EQ(windows, (std::vector<unsigned long>{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(consumer->window(), 0u);
    EXPECT_GE(handler.roomAsked, 5);
}

// However large the prefetch count, the channel has deliveries in hand
// under 32 subscriptions at the most (the broker counts each as a consumer
// of the queue, and a channel that goes returns their deliveries in that
// count's order, which some brokers' quorum queues keep alike on every node
// only up to 32): with forty waiting and room for all, the window widens
// one at a time through 31 subscriptions of one, and the 32nd carries the
// rest of the count (no limit where it sets none), which brings the other
// nine at once. Counted by a proxy between consumer and broker.
TEST_P(ConsumerQueueTest, TheWindowHoldsAnyPrefetchCountUnder32Subscriptions)
{
    for (unsigned long const prefetch : {100ul, 0ul}) {
        TestSupport::AmqpProxy proxy;
        Loop loop;
        Connection connection(loop, proxy.address());
        Connection direct(loop);
        Client client(direct.get());
        Handler handler;
        std::unique_ptr<Consumer> consumer;
        std::string const queue = uniqueName("bound");
        std::vector<unsigned long> held;
        std::vector<unsigned long> windows;
        size_t subscriptionsAtForty = 0;

        handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
            held.push_back(tag);
            windows.push_back(c->window());
            if (held.size() < 40) return;
            subscriptionsAtForty = proxy.sent(TestSupport::AmqpProxy::consume);
            for (unsigned long t : held) c->ack(t);
            c->stop();
        };
        handler.stopped = [&](Consumer*) {
            connection.get()->close();
            direct.get()->close();
        };
        client.declare(queue, [&] {
            for (int i = 0; i < 40; ++i) client.request(queue, "b" + std::to_string(i), std::nullopt, std::nullopt);
            consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), prefetch, &handler);
        }, GetParam().arguments);

        ASSERT_TRUE(loop.run()) << "prefetch " << prefetch << ": " << held.size() << " in hand";
        EXPECT_EQ(held.size(), 40u) << "prefetch " << prefetch;
        EXPECT_EQ(subscriptionsAtForty, 32u) << "prefetch " << prefetch;
        EXPECT_EQ(proxy.sent(TestSupport::AmqpProxy::consume), 32u) << "prefetch " << prefetch;
        // One for the subscriptions of one, one for the 32nd.
        EXPECT_EQ(proxy.sent(TestSupport::AmqpProxy::qos), 2u) << "prefetch " << prefetch;
        // One more each time up to 31 in hand; lifted from then on.
        std::vector<unsigned long> expected;
        for (unsigned long n = 1; n <= 31; ++n) expected.push_back(n);
        expected.resize(40, 0);
        EXPECT_EQ(windows, expected) << "prefetch " << prefetch;
    }
}

// A delivery the handler does not take when it is announced is never
// handed to it: it goes back to the queue (consumed and rejected) with the
// window narrowed to those in hand first, so it does not come straight
// back; once the delivery in hand has ended, it comes again, and with
// nothing else in hand it is taken without asking. Each delivery given back
// costs one more only when one in hand has ended: here exactly one.
TEST_P(ConsumerQueueTest, DeliveriesNotTakenGoBackUnread)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string queue = uniqueName("announced");
    std::vector<std::string> bodies;
    std::vector<uint64_t> sizes;
    unsigned long first = 0;

    handler.announced = [&](Consumer* c, uint64_t size) {
        sizes.push_back(size);
        // Given back: the small one is still in hand, and the broker sends
        // nothing more until it ends.
        if (size >= 1000) loop.later([&, c] { c->ack(first); });
        return size < 1000;
    };
    handler.received = [&](Consumer* c, AMQP::Message const& message, unsigned long tag, bool) {
        bodies.emplace_back(message.body(), message.bodySize());
        if (bodies.size() == 1) {
            first = tag;
            return;
        }
        c->ack(tag);
        if (bodies.size() == 3) c->stop();
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        client.request(queue, "small", std::nullopt, std::nullopt);
        client.request(queue, std::string(5000, 'L'), std::nullopt, std::nullopt);
        client.request(queue, "tiny", std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], "small");
    // The broker puts the large one back at its place, but may hand out the
    // tiny one behind it first: the room the small one's ack makes can reach
    // the queue before the large one does (its own processes, in no order).
    std::multiset<std::string> const rest(bodies.begin() + 1, bodies.end());
    EXPECT_EQ(rest, (std::multiset<std::string>{std::string(5000, 'L'), "tiny"}));
    EXPECT_EQ(consumer->rejected(), 1u);
    EXPECT_EQ(consumer->acked(), 3u);
    EXPECT_EQ(consumer->consumed(), 4u);
    EXPECT_EQ(consumer->active(), 0u);
    // Asked only while something was in hand: the large one once, while the
    // small one was held.
    EXPECT_EQ(sizes, std::vector<uint64_t>{5000});
}

// A delivery handed on goes to another consumer of the queue that has room,
// not straight back to the one that gave it back (the broker would hand it
// to the first with room, which the reject makes of that one): until one
// of the others it holds has ended, the channel takes none.
TEST_P(ConsumerQueueTest, ADeliveryHandedOnGoesToAnotherConsumer)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler first;
    Handler second;
    std::unique_ptr<Consumer> one;
    std::unique_ptr<Consumer> two;
    std::string queue = uniqueName("handed-on");
    std::vector<unsigned long> held;
    std::vector<std::string> handed;
    int stopped = 0;

    first.received = [&](Consumer*, AMQP::Message const&, unsigned long tag, bool) {
        held.push_back(tag);
        // Both in hand: a second consumer comes.
        if (held.size() == 2) two = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &second);
    };
    second.started = [&](Consumer*) { one->handOn(held[1]); };
    second.received = [&](Consumer* c, AMQP::Message const& message, unsigned long tag, bool redelivered) {
        handed.emplace_back(message.body(), message.bodySize());
        EXPECT_TRUE(redelivered);
        c->ack(tag);
        one->ack(held[0]);
        one->stop();
        two->stop();
    };
    first.stopped = second.stopped = [&](Consumer*) {
        if (++stopped == 2) connection.get()->close();
    };
    client.declare(queue, [&] {
        client.request(queue, "kept", std::nullopt, std::nullopt);
        client.request(queue, "handed on", std::nullopt, std::nullopt);
        one = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &first);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(first.events, (std::vector<std::string>{"started", "received:kept", "received:handed on", "stopped"}));
    EXPECT_EQ(handed, std::vector<std::string>{"handed on"});
    EXPECT_EQ(one->consumed(), 2u);
    EXPECT_EQ(one->acked(), 1u);
    EXPECT_EQ(one->rejected(), 1u);
    EXPECT_EQ(two->acked(), 1u);
}

// The prefetch count travels in 16 bits: larger counts are refused instead
// of being cut to their low bits (65537 would become 1).
TEST(ConsumerTest, PrefetchAboveSixteenBitsIsRefused)
{
    struct Count {
        unsigned long value;
        bool accepted;
    };
    const std::vector<Count> counts = {
        {0, true}, {1, true}, {65535, true}, {65536, false}, {65537, false}, {ULONG_MAX, false},
    };
    Loop loop;
    Connection connection(loop);
    Handler handler;
    for (const Count& count : counts) {
        SCOPED_TRACE(count.value);
        if (count.accepted) {
            EXPECT_NO_THROW(Consumer(connection.get(), count.value, &handler));
            continue;
        }
        try {
            Consumer consumer(connection.get(), count.value, &handler);
            ADD_FAILURE() << "accepted";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()),
                      "prefetch count " + std::to_string(count.value) + " is above the largest possible value 65535");
        }
        Consumer consumer(connection.get(), &handler);
        EXPECT_THROW(consumer.qos(count.value), std::runtime_error);
    }
}

// stop() with three deliveries in progress: the subscription is cancelled,
// deliveries that still arrive go back to the queue, and the channel closes
// only after the last of the three is acked.
TEST_P(ConsumerQueueTest, StopWaitsForDeliveriesInProgress)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string queue = uniqueName("stop");
    std::vector<unsigned long> held;
    unsigned long ackedWhenStopped = 0;
    int left = -1;

    handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
        held.push_back(tag);
        if (held.size() < 3) return;
        EXPECT_TRUE(c->stop());
        EXPECT_FALSE(c->stop());
        EXPECT_EQ(c->state(), Consumer::stopping);
        // Acked one per loop turn, each after the broker had time to answer the cancel.
        for (unsigned long t : held) loop.later([&, t] { consumer->ack(t); });
    };
    handler.stopped = [&](Consumer* c) {
        ackedWhenStopped = c->acked();
        client.count(queue, [&](uint32_t ready) {
            left = static_cast<int>(ready);
            connection.get()->close();
        });
    };
    client.declare(queue, [&] {
        for (int i = 0; i < 10; ++i) client.request(queue, "m", std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(ackedWhenStopped, 3u);
    EXPECT_EQ(consumer->acked(), 3u);
    EXPECT_EQ(consumer->active(), 0u);
    // Whatever arrived after the stop was rejected with requeue, so all
    // seven are back in the queue.
    EXPECT_EQ(consumer->rejected(), consumer->consumed() - 3);
    EXPECT_EQ(left, 7);
    EXPECT_EQ(handler.events.back(), "stopped");
    EXPECT_EQ(consumer->tag(), "");
}

// A stop while the broker-named queue is still being declared: nothing is
// consumed, the channel closes after the declaration and the bind.
TEST(ConsumerTest, StopWhileDeclaringNeverSubscribes)
{
    Loop loop;
    Connection connection(loop);
    Handler handler;
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    Consumer consumer(connection.get(), Endpoint("amq.direct:" + uniqueName("declaring")), &handler);
    EXPECT_TRUE(consumer.stop());

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events, std::vector<std::string>{"stopped"});
    EXPECT_EQ(consumer.queue().rfind("amq.gen-", 0), 0u);
    EXPECT_EQ(consumer.tag(), "");
    EXPECT_TRUE(connection.errors.empty());
}

// start() and resume() only from idle; pause() never.
TEST(ConsumerTest, StateGuards)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> idle, declaring;
    std::string queue = uniqueName("guards");
    std::vector<uint32_t> consumers;

    handler.started = [&](Consumer* c) {
        if (c != idle.get()) return;
        EXPECT_EQ(c->state(), Consumer::consuming);
        EXPECT_FALSE(c->start());
        client.channel.declareQueue(queue, AMQP::passive, AMQP::Table())
            .onSuccess([&](std::string const&, uint32_t, uint32_t count) {
                consumers.push_back(count);
                EXPECT_TRUE(idle->stop());
                EXPECT_FALSE(idle->start());
                EXPECT_FALSE(idle->stop());
            });
    };
    handler.stopped = [&](Consumer* c) {
        if (c == idle.get()) connection.get()->close();
    };
    client.declare(queue, [&] {
        idle = std::make_unique<Consumer>(connection.get(), std::string_view(queue), &handler, true);
        EXPECT_EQ(idle->state(), Consumer::idle);
        // While idle the broker sees no consumer on the queue.
        client.channel.declareQueue(queue, AMQP::passive, AMQP::Table())
            .onSuccess([&](std::string const&, uint32_t, uint32_t count) {
                consumers.push_back(count);
                EXPECT_TRUE(idle->start());
                EXPECT_EQ(idle->state(), Consumer::starting);
                EXPECT_FALSE(idle->start());
            });
        declaring = std::make_unique<Consumer>(connection.get(), Endpoint(""), &handler);
        EXPECT_EQ(declaring->state(), Consumer::declaring);
        EXPECT_FALSE(declaring->start());
        // Pausing is not offered; resuming starts only what is idle.
        EXPECT_FALSE(declaring->pause());
        EXPECT_FALSE(declaring->resume());
        EXPECT_EQ(declaring->state(), Consumer::declaring);
    });

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(consumers, (std::vector<uint32_t>{0, 1}));
}

// A subscription that the broker ends (its queue was deleted) is an error,
// not a silent end of the work.
TEST(ConsumerTest, BrokerCancelIsReported)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string queue = uniqueName("cancelled");

    handler.started = [&](Consumer*) { client.channel.removeQueue(queue, 0); };
    handler.error = [&](Consumer* c) {
        EXPECT_EQ(c->tag(), "");
        EXPECT_TRUE(c->stop());
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), &handler);
    });

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"started", "error:consumer cancelled by the broker", "stopped"}));
}

// Whichever way the deliveries in hand end after the window was narrowed
// to them, the consumer draws the next one: with nothing in hand, one
// always comes. Two deliveries are in hand and there is no room; the first
// is set aside for a copy (or handed on), and both end in the case's ways;
// then there is room again and four more are published, which must all
// come (a first one handed on comes back too).
TEST_P(ConsumerQueueTest, WhicheverWayTheDeliveriesInHandEndTheNextOnesCome)
{
    struct Way {
        char const* name;
        // Ends `first` and `second`, both in hand, then calls `done`.
        std::function<void(Consumer*, unsigned long first, unsigned long second, std::function<void()> done)> end;
    };
    std::vector<Way> const ways = {
        {"set aside, the other acked, released",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->setAside(first, [c, first, second, done] {
                 c->ack(second);
                 c->release(first);
                 done();
             });
         }},
        {"set aside, the other acked, handed on after all",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->setAside(first, [c, first, second, done] {
                 c->ack(second);
                 c->handOn(first);
                 done();
             });
         }},
        {"set aside, released, the other acked",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->setAside(first, [c, first, second, done] {
                 c->release(first);
                 c->ack(second);
                 done();
             });
         }},
        {"set aside, released, the other rejected",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->setAside(first, [c, first, second, done] {
                 c->release(first);
                 c->reject(second, false);
                 done();
             });
         }},
        {"set aside, its copy refused, both acked",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->setAside(first, [c, first, second, done] {
                 c->ack(second);
                 c->ack(first);
                 done();
             });
         }},
        {"handed on, the other acked",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->handOn(first);
             c->ack(second);
             done();
         }},
        {"the other acked, handed on",
         [](Consumer* c, unsigned long first, unsigned long second, std::function<void()> done) {
             c->ack(second);
             c->handOn(first);
             done();
         }},
    };
    for (Way const& way : ways) {
        SCOPED_TRACE(way.name);
        Loop loop;
        Connection connection(loop);
        Client client(connection.get());
        Handler handler;
        std::unique_ptr<Consumer> consumer;
        std::string const queue = uniqueName("ends");
        bool room = true;
        std::vector<unsigned long> held;
        std::set<std::string> later;

        handler.room = [&](Consumer*) { return room; };
        handler.received = [&](Consumer* c, AMQP::Message const& message, unsigned long tag, bool) {
            std::string const body(message.body(), message.bodySize());
            if (held.size() < 2) {
                held.push_back(tag);
                if (held.size() < 2) return;
                room = false;
                // Out of this callback, as an answer comes.
                loop.later([&, c] {
                    way.end(c, held[0], held[1], [&] {
                        room = true;
                        for (int i = 0; i < 4; ++i) {
                            client.request(queue, "later" + std::to_string(i), std::nullopt, std::nullopt);
                        }
                    });
                });
                return;
            }
            c->ack(tag);
            if (body != "first") later.insert(body);
            if (later.size() == 4) c->stop();
        };
        handler.stopped = [&](Consumer*) { connection.get()->close(); };
        client.declare(queue, [&] {
            client.request(queue, "first", std::nullopt, std::nullopt);
            client.request(queue, "second", std::nullopt, std::nullopt);
            consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
        }, GetParam().arguments);

        ASSERT_TRUE(loop.run()) << "received " << later.size() << " of the four published later";
        EXPECT_EQ(later, (std::set<std::string>{"later0", "later1", "later2", "later3"}));
        EXPECT_EQ(consumer->active(), 0u);
    }
}

// A delivery given back unread because it does not fit beside those in
// hand is given back once while it waits, however many of those end
// meanwhile: the window widens again only once it would fit, or once
// nothing is in hand, when it is taken without asking. Four small ones are
// in hand and a large one is given back; the small ones then end one by
// one, each once the one before has had its effect (the window narrowed
// by it, or the large one came and was given back again), and the large
// one comes once more, after the last. On a quorum queue with a delivery
// limit of two (which dead-letters a message given back three times) it
// comes with its count of deliveries at one.
TEST_P(ConsumerQueueTest, ADeliveryGivenBackUnreadIsGivenBackOnceWhileItWaits)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string const queue = uniqueName("given-back");
    std::string const large(5000, 'L');
    std::vector<unsigned long> small;
    int largeReceived = 0;
    std::optional<int64_t> deliveryCount;
    std::function<void()> endOne;
    unsigned long givenBack = 0;
    // The window before the last end (none before the first).
    std::optional<unsigned long> window;

    // Never beside others: the consumer asks before it widens, too.
    handler.announced = [&](Consumer*, uint64_t size) { return size < 1000; };
    handler.received = [&](Consumer* c, AMQP::Message const& message, unsigned long tag, bool) {
        if (message.bodySize() != large.size()) {
            small.push_back(tag);
            // All four in hand: the large one on its way is given back, and
            // the small ones end one by one.
            if (small.size() == 4) loop.later(endOne);
            return;
        }
        ++largeReceived;
        if (message.hasHeaders() && message.headers().contains("x-delivery-count") &&
            message.headers().get("x-delivery-count").isInteger()) {
            deliveryCount = static_cast<int64_t>(message.headers().get("x-delivery-count"));
        }
        c->ack(tag);
        c->stop();
    };
    endOne = [&] {
        if (small.empty()) return;
        // The large one given back (again), or the window narrower than
        // before the last end.
        bool const done = consumer->rejected() > givenBack || (window && consumer->window() < *window);
        if (!done) return loop.later(endOne);
        givenBack = consumer->rejected();
        window = consumer->window();
        consumer->ack(small.back());
        small.pop_back();
        loop.later(endOne);
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    AMQP::Table arguments = GetParam().arguments;
    if (GetParam().name == "quorum") arguments["x-delivery-limit"] = int32_t(2);
    client.declare(queue, [&] {
        for (int i = 0; i < 4; ++i) client.request(queue, "small" + std::to_string(i), std::nullopt, std::nullopt);
        client.request(queue, large, std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
    }, arguments);

    ASSERT_TRUE(loop.run()) << "the large delivery came " << largeReceived << " times, given back "
                            << (consumer ? consumer->rejected() : 0);
    EXPECT_EQ(largeReceived, 1);
    EXPECT_EQ(consumer->rejected(), 1u);
    EXPECT_EQ(consumer->consumed(), 6u);
    if (GetParam().name == "quorum") {
        EXPECT_EQ(deliveryCount, 1);
    }
}

// A narrowing cancels only the subscriptions that could bring more than
// the deliveries in hand, not those whose deliveries are in hand, and the
// window grows back by no more than it cancelled. Counted by a proxy
// between consumer and broker: eight small deliveries in hand (prefetch
// ten), a large one given back until no more than four are in hand, while
// the small ones end one a turn; then eight more small ones.
TEST_P(ConsumerQueueTest, ANarrowingCancelsOnlyWhatItMust)
{
    TestSupport::AmqpProxy proxy;
    Loop loop;
    Connection connection(loop, proxy.address());
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string const queue = uniqueName("narrowing");
    std::string const large(5000, 'L');
    std::vector<unsigned long> small;
    int received = 0;
    unsigned long cancels = 0;
    unsigned long subscriptions = 0;
    std::function<void()> endOne;

    handler.announced = [&](Consumer* c, uint64_t size) { return size < 1000 || c->active() <= 4; };
    handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
        if (++received <= 8) {
            small.push_back(tag);
            if (small.size() == 8) loop.later(endOne);
            return;
        }
        c->ack(tag);
        if (received < 17) return;
        // What the window cost before the stop cancels what is live.
        cancels = proxy.sent(TestSupport::AmqpProxy::cancel);
        subscriptions = proxy.sent(TestSupport::AmqpProxy::consume);
        c->stop();
    };
    endOne = [&] {
        // Once the large one has been given back.
        if (consumer->rejected() == 0) return loop.later(endOne);
        if (small.empty()) return;
        consumer->ack(small.back());
        small.pop_back();
        loop.later(endOne);
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        for (int i = 0; i < 8; ++i) client.request(queue, "small" + std::to_string(i), std::nullopt, std::nullopt);
        client.request(queue, large, std::nullopt, std::nullopt);
        for (int i = 8; i < 16; ++i) client.request(queue, "small" + std::to_string(i), std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(consumer->rejected(), 1u);
    EXPECT_EQ(consumer->acked(), 17u);
    // The large one's own subscription, and one for each small one that
    // ended while the large one did not fit (three: from eight in hand down
    // to five).
    EXPECT_LE(cancels, 4u);
    // Nine for the first window, and as many again as were cancelled.
    EXPECT_LE(subscriptions, 9u + 4u);
    EXPECT_EQ(proxy.sent(TestSupport::AmqpProxy::qos), 1u);
}

// A delivery that the queue has delivered before comes in without being
// given back only where the queue itself counts deliveries, and one at a
// time beyond the room there is, however many come at once. Another
// consumer holds five large deliveries, each with an x-delivery-count of 1
// that the client wrote; this one, with room, widens its window to eleven
// subscriptions with ten small ones and ends them. Then the other
// consumer's channel closes, and the five come back at once into the idle
// subscriptions, while the handler never takes a large one beside another
// and holds each until the five have all come or gone back. On a classic
// queue the client's count changes nothing: one large one in hand at a
// time, the others given back. On a quorum queue the broker's own count
// lets one more in beyond the room, no more. Each is handed out once.
TEST_P(ConsumerQueueTest, ARedeliveryComesInUnaskedOnlyWhereTheQueueCountsItAndOneAtATime)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    AMQP::TcpChannel holder(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string const queue = uniqueName("burst");
    bool const quorum = GetParam().name == "quorum";
    int heldElsewhere = 0;
    std::vector<unsigned long> small;
    std::vector<unsigned long> large;
    std::set<std::string> handedOut;
    size_t most = 0;
    std::function<void()> settle;
    std::function<void()> endLarge;

    handler.announced = [&](Consumer*, uint64_t size) { return size < 1000; };
    handler.received = [&](Consumer* c, AMQP::Message const& message, unsigned long tag, bool) {
        std::string const body(message.body(), message.bodySize());
        if (body.size() < 1000) {
            small.push_back(tag);
            if (small.size() < 10) return;
            // Ten in hand, eleven places: all end with room, and the other
            // consumer's five come back.
            for (unsigned long t : small) c->ack(t);
            holder.close();
            loop.later(settle);
            return;
        }
        EXPECT_TRUE(handedOut.insert(body).second) << "handed out twice";
        large.push_back(tag);
        most = std::max(most, large.size());
    };
    // Until none of the five is on its way: each in hand or back in the queue.
    settle = [&] {
        client.count(queue, [&](uint32_t ready) {
            if (ready + large.size() < 5) return loop.later(settle);
            endLarge();
        });
    };
    endLarge = [&] {
        if (!large.empty()) {
            consumer->ack(large.front());
            large.erase(large.begin());
        }
        if (handedOut.size() == 5 && large.empty()) return static_cast<void>(consumer->stop());
        loop.later(endLarge);
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        for (int i = 0; i < 5; ++i) {
            // Sizes of their own: one is not taken for another given back.
            std::string const body(5000 + i, static_cast<char>('a' + i));
            AMQP::Envelope envelope(body.data(), body.size());
            AMQP::Table headers;
            headers["x-delivery-count"] = AMQP::LongLongField(1);
            envelope.setHeaders(headers);
            client.channel.publish("", queue, envelope);
        }
        holder.setQos(5);
        holder.consume(queue, "holder", 0, AMQP::Table()).onReceived([&](AMQP::Message const&, uint64_t, bool) {
            if (++heldElsewhere < 5) return;
            for (int i = 0; i < 10; ++i) client.request(queue, "small" + std::to_string(i), std::nullopt, std::nullopt);
            consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 20, &handler);
        });
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run()) << "handed out " << handedOut.size() << " of the five";
    EXPECT_EQ(handedOut.size(), 5u);
    EXPECT_EQ(most, quorum ? 2u : 1u) << "large ones in hand at once";
    EXPECT_EQ(consumer->active(), 0u);
}

// A handler may end the consumer when it is asked for room as a delivery
// ends: two deliveries in hand, the first acked, and onRoom() destroys the
// consumer. Nothing of it is used once it is gone; the end whose question
// ended it is not sent, and the channel's close gives both back.
TEST(ConsumerTest, AHandlerMayEndTheConsumerWhenAskedForRoom)
{
    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string const queue = uniqueName("ended-asked");
    std::vector<unsigned long> held;
    bool ending = false;
    int back = -1;
    std::function<void()> count;

    handler.room = [&](Consumer*) {
        if (ending) consumer.reset();
        return true;
    };
    handler.received = [&](Consumer*, AMQP::Message const&, unsigned long tag, bool) {
        held.push_back(tag);
        if (held.size() < 2) return;
        loop.later([&] {
            ending = true;
            consumer->ack(held[0]);
            EXPECT_EQ(consumer, nullptr);
            loop.later(count);
        });
    };
    count = [&] {
        client.count(queue, [&](uint32_t ready) {
            if (ready < 2) return loop.later(count);
            back = static_cast<int>(ready);
            connection.get()->close();
        });
    };
    client.declare(queue, [&] {
        client.request(queue, "first", std::nullopt, std::nullopt);
        client.request(queue, "second", std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 10, &handler);
    });

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(back, 2);
}

// A stop cancels every subscription at once, none waiting for the answer
// to another: eight subscriptions live and nothing in hand, the link delays
// what the broker sends, and every Basic.Cancel passes before any answer to
// one comes back; the channel then closes without a Basic.Qos (nothing
// ended in the stop, so there is nothing for the broker to settle).
TEST_P(ConsumerQueueTest, AStopCancelsEverySubscriptionAtOnce)
{
    TestSupport::AmqpProxy proxy;
    Loop loop;
    Connection connection(loop, proxy.address());
    Client client(connection.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string const queue = uniqueName("stop-at-once");
    std::vector<unsigned long> held;

    handler.received = [&](Consumer* c, AMQP::Message const&, unsigned long tag, bool) {
        held.push_back(tag);
        if (held.size() < 8) return;
        for (unsigned long t : held) c->ack(t);
        loop.later([&] {
            proxy.delay(std::chrono::milliseconds(0), std::chrono::milliseconds(100));
            consumer->stop();
        });
    };
    handler.stopped = [&](Consumer*) { connection.get()->close(); };
    client.declare(queue, [&] {
        for (int i = 0; i < 8; ++i) client.request(queue, "m" + std::to_string(i), std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 20, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run());
    // The first subscription and one more as each of the first seven came;
    // every one cancelled by the stop.
    EXPECT_EQ(proxy.sent(TestSupport::AmqpProxy::consume), 8u);
    EXPECT_EQ(proxy.sent(TestSupport::AmqpProxy::cancel), 8u);
    EXPECT_EQ(proxy.sent(TestSupport::AmqpProxy::qos), 1u);
    std::vector<TestSupport::AmqpProxy::Passed> const passed = proxy.passed();
    size_t lastCancel = 0;
    size_t firstAnswer = passed.size();
    for (size_t i = 0; i < passed.size(); ++i) {
        if (passed[i].toBroker && passed[i].method == TestSupport::AmqpProxy::cancel) lastCancel = i;
        if (!passed[i].toBroker && passed[i].method == TestSupport::AmqpProxy::cancelOk) {
            firstAnswer = std::min(firstAnswer, i);
        }
    }
    EXPECT_LT(lastCancel, firstAnswer) << "a cancel waited for the answer to another";
}

// Never more than the prefetch count in hand, even where a narrowing's
// cancel crosses a delivery on its way and the window widens again before
// the broker has read the cancel. Prefetch three: A and B in hand, a third
// subscription free. The link holds what the broker sends while M is
// delivered to that subscription; then A is set aside (its subscription and
// the free one cancelled), the window widened again, and N published. Once
// the link lets go, M comes on its cancelled subscription (three in hand),
// and N on the new one: beyond the count, it goes back, and comes once the
// others have ended.
TEST_P(ConsumerQueueTest, NoMoreThanThePrefetchCountComesIntoHand)
{
    TestSupport::AmqpProxy proxy;
    Loop loop;
    Connection connection(loop, proxy.address());
    Connection direct(loop);
    Client client(direct.get());
    Handler handler;
    std::unique_ptr<Consumer> consumer;
    std::string const queue = uniqueName("prefetch-bound");
    std::map<std::string, unsigned long> held;
    unsigned long most = 0;
    std::function<void()> whenSent;
    std::function<void()> endAll;

    handler.received = [&](Consumer* c, AMQP::Message const& message, unsigned long tag, bool) {
        std::string const body(message.body(), message.bodySize());
        EXPECT_EQ(held.count(body), 0u) << body << " handed out twice";
        held[body] = tag;
        most = std::max(most, c->active());
        if (body == "B") {
            // The third subscription free: what the broker sends waits in
            // the link while M goes to it.
            proxy.hold(true);
            client.request(queue, "M", std::nullopt, std::nullopt);
            loop.later(whenSent);
        }
        if (body == "N") loop.later(endAll);
    };
    whenSent = [&] {
        if (proxy.received(TestSupport::AmqpProxy::deliver) < 3) return loop.later(whenSent);
        consumer->setAside(held["A"]);
        consumer->widen();
        client.request(queue, "N", std::nullopt, std::nullopt);
        proxy.hold(false);
        loop.later(endAll);
    };
    // Once M is in hand and N has come or gone back, all end one a turn.
    endAll = [&] {
        if (held.count("N") == 0 && (held.count("M") == 0 || consumer->rejected() == 0)) return loop.later(endAll);
        for (char const* body : {"A", "B", "M", "N"}) {
            auto const found = held.find(body);
            if (found == held.end() || found->second == 0) continue;
            if (std::string(body) == "A") consumer->release(found->second);
            else consumer->ack(found->second);
            found->second = 0;
            return loop.later(endAll);
        }
        if (held.count("N") != 0) consumer->stop();
    };
    handler.stopped = [&](Consumer*) {
        connection.get()->close();
        direct.get()->close();
    };
    client.declare(queue, [&] {
        client.request(queue, "A", std::nullopt, std::nullopt);
        client.request(queue, "B", std::nullopt, std::nullopt);
        consumer = std::make_unique<Consumer>(connection.get(), std::string_view(queue), 3, &handler);
    }, GetParam().arguments);

    ASSERT_TRUE(loop.run()) << "in hand at most " << most;
    EXPECT_LE(most, 3u);
    EXPECT_EQ(held.size(), 4u);
    EXPECT_EQ(consumer->active(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsumerQueueTest, ::testing::ValuesIn(queueKinds()),
                         [](auto const& info) { return info.param.name; });

#ifndef NDEBUG
// A consumer bound to the loop it lives on stops a debug build that uses it
// from another thread, naming the place; unclaimed, the loop is any
// thread's.
TEST(ConsumerDeathTest, AMemberOffItsLoopsThreadStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Loop loop;
    Connection connection(loop);
    Handler handler;
    Consumer consumer(connection.get(), std::string_view(uniqueName("never-consumed")), &handler, true);
    Quillmere::Event::ThreadLoop bound;
    consumer.bindTo(&bound);
    EXPECT_EQ(consumer.consumed(), 0u);
    // Claimed by a thread that has ended since: no other thread's.
    std::thread([&bound] { bound.claim(); }).join();
    EXPECT_DEATH(consumer.consumed(), "consumer.h:[0-9]+: .*: called off its loop's thread");
    EXPECT_DEATH(consumer.stop(), "consumer.cpp:[0-9]+: .*: called off its loop's thread");
}
#endif

} // namespace
