// Endpoint readings: as a consumer's source and as a reply route, with the
// first colon deciding, plus mutated texts that must keep the two readings
// consistent with the text.

#include "rabbit/endpoint.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Rabbit::Endpoint;

namespace {

struct Case {
    std::string text;
    size_t position;
    bool namesQueue;
    std::string exchange;
    std::string routingKey;
};

TEST(EndpointTest, Readings)
{
    const size_t none = std::string::npos;
    const std::vector<Case> cases = {
        {"requests", none, true, "", "requests"},
        {"", none, false, "", ""},
        {"amq.direct:key", 10, false, "amq.direct", "key"},
        // Only the first colon splits: the routing key keeps the rest.
        {"ex:a:b", 2, false, "ex", "a:b"},
        {":key", 0, false, "", "key"},
        {"ex:", 2, false, "ex", ""},
        {":", 0, false, "", ""},
        {"amq.rabbitmq.reply-to.g2dkAA", none, true, "", "amq.rabbitmq.reply-to.g2dkAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        Endpoint endpoint(c.text);
        EXPECT_EQ(endpoint.text(), c.text);
        EXPECT_EQ(endpoint.position(), c.position);
        EXPECT_EQ(endpoint.hasExchange(), c.position != none);
        EXPECT_EQ(endpoint.namesQueue(), c.namesQueue);
        EXPECT_EQ(endpoint.exchange(), c.exchange);
        EXPECT_EQ(endpoint.routingKey(), c.routingKey);
        EXPECT_EQ(Endpoint::exchange(c.text), c.exchange);
        EXPECT_EQ(Endpoint::routingKey(c.text), c.routingKey);
    }
}

TEST(EndpointTest, CopiesKeepTheirOwnPosition)
{
    Endpoint original(std::string("ex:key"));
    Endpoint copy = original;
    original = Endpoint("plain");
    EXPECT_EQ(copy.exchange(), "ex");
    EXPECT_EQ(copy.routingKey(), "key");
    EXPECT_EQ(original.exchange(), "");
    EXPECT_EQ(original.routingKey(), "plain");
}

// Reply routes come from requests: any bytes at all must read back as a
// split of the text itself, never past it.
TEST(EndpointTest, HostileTextsSplitConsistently)
{
    Glimmerant::Testing::Mutator mutator({"amq.direct:key", "queue", "a:b:c", ":", "", std::string("x\0:y", 4)}, 4711,
                                         {.tokens = {":", std::string(1, '\0'), "\xff", "::"}});
    for (int i = 0; i < 20000; ++i) {
        std::string text = mutator.next();
        Endpoint endpoint(text);
        ASSERT_EQ(endpoint.text(), text);
        if (endpoint.hasExchange()) {
            ASSERT_EQ(text[endpoint.position()], ':');
            ASSERT_EQ(std::string(endpoint.exchange()) + ":" + std::string(endpoint.routingKey()), text);
            ASSERT_EQ(endpoint.exchange().find(':'), std::string::npos);
            ASSERT_FALSE(endpoint.namesQueue());
        } else {
            ASSERT_EQ(endpoint.exchange(), "");
            ASSERT_EQ(endpoint.routingKey(), text);
            ASSERT_EQ(endpoint.namesQueue(), !text.empty());
        }
        ASSERT_EQ(Endpoint::exchange(text), endpoint.exchange());
        ASSERT_EQ(Endpoint::routingKey(text), endpoint.routingKey());
    }
}

} // namespace
