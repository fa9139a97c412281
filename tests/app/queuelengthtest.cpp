// The queue gauge's source against the local broker: a burst of requests
// shares one passive declaration, a young answer is served without asking,
// a missing queue answers "unknown" without a channel per request, and a
// new channel follows the one the broker closed.

#include "app/queuelength.h"
#include "rabbit/brokerfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ev.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

class QueueLengthTest : public ::testing::Test {
protected:
    // Runs the loop until `done` holds, at most `seconds`.
    void runUntil(std::function<bool()> const& done, double seconds = 30)
    {
        ev_timer tick;
        ev_timer_init(&tick, [](struct ev_loop*, ev_timer*, int) {}, 0.01, 0.01);
        ev_timer_start(loop.get(), &tick);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) ev_run(loop.get(), EVRUN_ONCE);
        ev_timer_stop(loop.get(), &tick);
    }

    // A queue of the test's own holding `messages` ready messages.
    std::string queueWith(int messages)
    {
        std::string const name = RabbitTest::uniqueName("app-length");
        bool declared = false;
        client.declare(name, [&] { declared = true; });
        runUntil([&] { return declared; });
        for (int index = 0; index < messages; ++index) client.request(name, "x", std::nullopt, std::nullopt);
        // Published messages are counted once the broker has them.
        uint32_t count = 0;
        runUntil([&] {
            bool answered = false;
            client.count(name, [&](uint32_t messages) {
                count = messages;
                answered = true;
            });
            runUntil([&] { return answered; });
            return count == static_cast<uint32_t>(messages);
        });
        return name;
    }

    // Asks `length` `times` times at once; the answers once all came.
    std::vector<std::optional<uint32_t>> burst(QueueLength& length, int times)
    {
        std::vector<std::optional<uint32_t>> answers;
        for (int index = 0; index < times; ++index) {
            length.get([&](std::optional<uint32_t> count) { answers.push_back(count); });
        }
        runUntil([&] { return answers.size() == static_cast<size_t>(times); });
        return answers;
    }

    RabbitTest::Loop loop;
    RabbitTest::Connection connection{loop};
    RabbitTest::Client client{connection.get()};
};

using Answers = std::vector<std::optional<uint32_t>>;

TEST_F(QueueLengthTest, OneDeclarationServesABurstAndIsKeptForItsAge)
{
    std::string const queue = queueWith(3);
    QueueLength length(connection.get(), queue);
    EXPECT_EQ(burst(length, 5), (Answers(5, 3u)));
    EXPECT_EQ(length.declarations(), 1u);

    // Young enough: answered at once, from the last answer.
    bool answered = false;
    length.get([&](std::optional<uint32_t> count) {
        answered = true;
        EXPECT_EQ(count, 3u);
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(length.declarations(), 1u);

    // With no age every burst asks again, once.
    QueueLength fresh(connection.get(), queue, std::chrono::milliseconds(0));
    EXPECT_EQ(burst(fresh, 3), (Answers(3, 3u)));
    EXPECT_EQ(burst(fresh, 3), (Answers(3, 3u)));
    EXPECT_EQ(fresh.declarations(), 2u);
}

TEST_F(QueueLengthTest, AMissingQueueIsUnknownAndANewChannelFollows)
{
    std::string const queue = RabbitTest::uniqueName("app-missing");
    QueueLength length(connection.get(), queue, std::chrono::milliseconds(0));
    EXPECT_EQ(burst(length, 4), (Answers(4, std::nullopt)));
    EXPECT_EQ(length.declarations(), 1u);
    EXPECT_EQ(burst(length, 1), (Answers(1, std::nullopt)));

    // The broker closed the channel of the failed declaration; once the queue
    // exists, a new channel counts it.
    bool declared = false;
    client.declare(queue, [&] { declared = true; });
    runUntil([&] { return declared; });
    EXPECT_EQ(burst(length, 2), (Answers(2, 0u)));
    EXPECT_EQ(length.declarations(), 3u);

    // A failure is kept for the age like an answer: no channel per request.
    QueueLength kept(connection.get(), RabbitTest::uniqueName("app-missing"));
    EXPECT_EQ(burst(kept, 1), (Answers(1, std::nullopt)));
    EXPECT_EQ(burst(kept, 3), (Answers(3, std::nullopt)));
    EXPECT_EQ(kept.declarations(), 1u);
}

TEST_F(QueueLengthTest, RequestsStillWaitingHearUnknownWhenItGoes)
{
    std::string const queue = queueWith(0);
    Answers answers;
    {
        QueueLength length(connection.get(), queue);
        length.get([&](std::optional<uint32_t> count) { answers.push_back(count); });
        length.get([&](std::optional<uint32_t> count) { answers.push_back(count); });
        EXPECT_TRUE(answers.empty());
    }
    EXPECT_EQ(answers, (Answers(2, std::nullopt)));
    // The broker's answer, arriving later, reaches nothing (the sanitizer
    // would see a freed object touched).
    runUntil([&] { return false; }, 0.3);
    EXPECT_EQ(answers.size(), 2u);
}

} // namespace
