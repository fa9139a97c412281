#pragma once

// What the end-to-end tests of the daemon share: a private loop with a
// connection to the local broker, a caller's client, an input queue and a
// reply queue of the test's own, a web server for the documents' pictures,
// and the daemon started against them.

#include "assetserver.h"
#include "daemon.h"
#include "rabbit/brokerfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace AppTest {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs the test's loop until `done` holds, at most `seconds`; whether it
    // holds.
    bool runUntil(std::function<bool()> const& done, double seconds = 30);

    // Makes a queue of its own, named from `prefix` and declared with
    // `arguments`, the test's input queue; whether the broker declared it.
    bool declareInput(std::string const& prefix, AMQP::Table const& arguments = AMQP::Table());

    // The daemon on the test's input queue: broker address in the
    // configuration file (the local broker's, or `address`), metrics on
    // 127.0.0.1 at a port the system picks, prefetch `qos`, and `extra`
    // options.
    std::unique_ptr<Daemon> start(int qos = 100, std::vector<std::string> const& extra = {},
                                  std::string const& address = RabbitTest::brokerAddress());

    // Sends `body` to the input queue with the correlation id `id` and the
    // reply queue as reply-to.
    void send(std::string const& body, std::string const& id);

    // The replies with the correlation id `id`, waiting (bounded) until
    // there is at least one.
    std::vector<RabbitTest::Reply> replies(std::string const& id);

    // Waits until a reply came for every id; false when one is missing.
    bool answered(std::vector<std::string> const& ids, double seconds = 30);

    // Sends one more request after `ids` and checks, once it is answered,
    // that every request of `ids` got exactly one reply, none a failure.
    void expectEachAnsweredOnce(std::vector<std::string> const& ids);

    // Checks that the replies so far are those of `ids`, one each, and one
    // more (the message sent behind them), none a failure.
    void expectRepliesOnceEach(std::vector<std::string> const& ids);

    // The number of ready messages in the input queue.
    uint32_t waiting();

    // The metrics of a daemon, fetched until `done` holds for them (at most
    // `seconds`); the last page's samples.
    std::map<std::string, std::string> metricsWhen(Daemon& daemon,
                                                   std::function<bool(std::map<std::string, std::string> const&)> const& done,
                                                   double seconds = 20);

    RabbitTest::Loop loop;
    RabbitTest::Connection connection{loop};
    RabbitTest::Client client{connection.get()};
    std::string input = RabbitTest::uniqueName("app-input");
    std::string replyQueue;
    AssetServer assets;
};

// Runs `loop` until `done` holds, at most `seconds`; whether it holds.
bool runUntil(RabbitTest::Loop& loop, std::function<bool()> const& done, double seconds = 30);

// The metrics of a daemon, fetched until `done` holds for them (at most
// `seconds`) while `loop` runs; the last page's samples.
std::map<std::string, std::string> metricsWhen(
    RabbitTest::Loop& loop, Daemon& daemon,
    std::function<bool(std::map<std::string, std::string> const&)> const& done, double seconds = 20);

// A number of a metrics page, -1 when missing.
long sample(std::map<std::string, std::string> const& samples, std::string const& name);

// A figure of /proc/<pid>/status (VmRSS, VmHWM, ...), in bytes (0 when
// missing).
uint64_t status(pid_t pid, std::string const& key);

// The bytes of a file of tests/fixtures (`name` relative to it).
std::string fixture(std::string const& name);

// A text as a JSON string.
std::string quoted(std::string const& text);

// Whether a reply carries a message (code 0 and a "mime" text).
bool isMessage(RabbitTest::Reply const& reply);

// A request of a document of one picture at `url`, with `members` after
// "mime".
std::string picture(std::string const& url, std::string const& members = "");

// A request of 300,000 spacer blocks: more than the daemon lays out before
// any deadline of these tests (under the sanitizers, minutes of work), so
// its loop stays busy with them until their deadline stops the layout.
std::string spacers();

// A request of a document of version `version` with one html block of
// `html`, and of a raw-HTML document of `html`.
std::string htmlBlock(std::string const& html, int version = 28);
std::string rawHtml(std::string const& html);

} // namespace AppTest
