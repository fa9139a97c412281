// The daemon on a replicated queue: a quorum queue on the three nodes of a
// local RabbitMQ cluster (scripts/cluster, started here; the default broker
// on 5672 is not touched), consumed by two daemons connected to two
// different nodes, while the node that leads the queue is stopped with
// requests in flight. The daemon on that node loses its connection and
// exits with status 1; the requests it held go back to the queue, whose new
// leader hands them to the other daemon; a daemon started again on a live
// node takes its share of the rest. Every request is answered at least
// once. A request answered twice is one whose answer the lost daemon had
// published when its node went (answered, not yet acknowledged): each
// daemon builds its messages with an icons address of its own, so a reply
// tells which daemon made it.

#include "servicefixture.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "json/parsed.h"
#include "json/value.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

using AppTest::Daemon;
using AppTest::isMessage;
using AppTest::quoted;
using AppTest::sample;

namespace {

std::string const clusterScript = std::string(GLIMMERANT_EXAMPLES) + "/../scripts/cluster";

// The nodes of scripts/cluster.
struct Node {
    std::string id;   // as scripts/cluster names it
    std::string name; // the Erlang node
    int port;         // AMQP on 127.0.0.1
};
std::vector<Node> const nodes{{"c1", "glimmerant-c1@localhost", 5681},
                              {"c2", "glimmerant-c2@localhost", 5682},
                              {"c3", "glimmerant-c3@localhost", 5683}};

std::string address(Node const& node) { return "amqp://guest:guest@127.0.0.1:" + std::to_string(node.port) + "/"; }

// scripts/cluster with `arguments`, at most `limit` seconds.
Testing::Run cluster(std::vector<std::string> const& arguments, double limit)
{
    std::vector<std::string> words{clusterScript};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Testing::RunOptions options;
    options.limit = limit;
    return Testing::runProgram(words, options);
}

// rabbitmqctl for `node`.
Testing::Run rabbitmqctl(Node const& node, std::vector<std::string> const& arguments, double limit = 300)
{
    std::vector<std::string> words{"ctl", node.id, "rabbitmqctl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return cluster(words, limit);
}

// The entry of `queue` in the list of queues of `node` (rabbitmqctl
// list_queues with `columns` besides the name, as JSON); null when it is
// not there, with what rabbitmqctl said in `failure` when it failed.
Quillmere::JSON::Value listed(Node const& node, std::string const& queue, std::vector<std::string> const& columns,
                              std::string& failure)
{
    std::vector<std::string> arguments{"-q", "list_queues", "name"};
    arguments.insert(arguments.end(), columns.begin(), columns.end());
    arguments.insert(arguments.end(), {"--formatter", "json"});
    Testing::Run const run = rabbitmqctl(node, arguments);
    failure = run.status == 0 ? "" : run.output + run.errors;
    if (run.status != 0) return Quillmere::JSON::Value();
    Quillmere::JSON::Value const all(Quillmere::JSON::Parsed(run.output.data(), run.output.size()));
    for (size_t index = 0; index < all.size(); ++index) {
        Quillmere::JSON::Value const entry = all[static_cast<int>(index)];
        if (entry["name"].isString() && entry["name"].c_str() == queue) return entry;
    }
    return Quillmere::JSON::Value();
}

// The icons addresses that tell the daemons' messages apart.
std::string const iconsOfLost = "http://lost-daemon.invalid/";
std::string const iconsOfSurvivor = "http://surviving-daemon.invalid/";
std::string const iconsOfRestarted = "http://restarted-daemon.invalid/";

// A request: a text and a follow block (whose icons name the daemon), and
// for a held one a picture that the asset server gives only once released
// (or that the daemon gives up after its download time-out: forced, the
// message is built without it).
std::string request(std::string const& picture)
{
    std::string blocks = R"({"type":"text","content":"<p>Hello</p>"},)"
                         R"({"type":"follow","platforms":{"twitter":"harbourshop"}})";
    if (picture.empty()) {
        return R"({"mime":{"subject":"Cluster","to":["ann@example.net"],"content":{"blocks":[)" + blocks + "]}}}";
    }
    blocks += R"(,{"type":"image","src":)" + quoted(picture) + "}";
    return R"({"mime":{"subject":"Cluster","to":["ann@example.net"],"content":{"blocks":[)" + blocks +
           R"(]}},"force":true})";
}

// Runs scripts/cluster with `arguments` to its end, bounded by the script's
// own time-out, its output and errors in `said`; calls `onStart` once the
// first line came (a RabbitMQ tool names what it does just before it does
// it). Its exit status, -1 when it could not run.
int watching(std::vector<std::string> const& arguments, std::string& said, std::function<void()> const& onStart)
{
    std::string command = "'" + clusterScript + "'";
    for (std::string const& argument : arguments) command += " '" + argument + "'";
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        if (said.empty()) onStart();
        said += line;
    }
    int const status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Which daemon built a message: the icons address its text holds (the
// message's text as the reply carries it, soft line breaks of
// quoted-printable removed); empty when none or several.
std::string builder(RabbitTest::Reply const& reply)
{
    if (!isMessage(reply)) return std::string();
    Quillmere::JSON::Value const body(Quillmere::JSON::Parsed(reply.body.data(), reply.body.size()));
    std::string text = body["mime"].c_str();
    for (size_t at; (at = text.find("=\r\n")) != std::string::npos;) text.erase(at, 3);
    std::string found;
    for (std::string const& icons : {iconsOfLost, iconsOfSurvivor, iconsOfRestarted}) {
        if (text.find(icons) == std::string::npos) continue;
        if (!found.empty()) return std::string();
        found = icons;
    }
    return found;
}

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh cluster takes some 30 s, minutes on a busy machine.
        Testing::Run const started = cluster({}, 900);
        if (started.status == 77) GTEST_SKIP() << "the local cluster cannot be started here: " << started.errors;
        ASSERT_EQ(started.status, 0) << "scripts/cluster: " << started.output << started.errors;
        up = true;
    }

    void TearDown() override
    {
        if (!up) return;
        daemons.clear();
        publisher.reset();
        publishing.reset();
        client.reset();
        connection.reset();
        // The stopped node back in the cluster, for the next run.
        Testing::Run const repaired = cluster({}, 900);
        EXPECT_EQ(repaired.status, 0) << "scripts/cluster: " << repaired.output << repaired.errors;
        if (!queue.empty()) {
            Testing::Run const removed = rabbitmqctl(steady, {"-q", "delete_queue", queue}, 300);
            EXPECT_EQ(removed.status, 0) << removed.output << removed.errors;
        }
    }

    // Runs the loop until `done` holds, at most `seconds`; whether it holds.
    bool runUntil(std::function<bool()> const& done, double seconds) { return AppTest::runUntil(loop, done, seconds); }

    // A daemon on the queue through `node`, `qos` requests at a time; its
    // deadline is a day, so that requests become messages however long the
    // steps take here.
    Daemon& start(Node const& node, std::string const& icons)
    {
        daemons.push_back(std::make_unique<Daemon>(
            std::vector<std::string>{"--rabbitmq-input", queue, "--rabbitmq-qos", std::to_string(qos), "--www-ip",
                                     "127.0.0.1", "--www-port", "0", "--icons-address", icons, "--request-timeout",
                                     "86400"},
            "rabbitmq-address: " + address(node) + "\n"));
        return *daemons.back();
    }

    // The number of requests a daemon has in progress, once it has at least
    // `least` (at most `seconds`); -1 when the daemon shows none.
    long activeWhen(Daemon& daemon, long least, double seconds)
    {
        auto const page = AppTest::metricsWhen(
            loop, daemon, [least](auto const& page) { return sample(page, "glimmerant_active") >= least; },
            seconds);
        return sample(page, "glimmerant_active");
    }

    // How many requests have been answered so far.
    size_t answered() const
    {
        std::set<std::string> ids;
        for (auto const& reply : client->replies) ids.insert(reply.correlationID.value_or(""));
        return ids.size();
    }

    // The replies of every id so far.
    std::map<std::string, std::vector<RabbitTest::Reply>> repliesById() const
    {
        std::map<std::string, std::vector<RabbitTest::Reply>> found;
        for (auto const& reply : client->replies) found[reply.correlationID.value_or("")].push_back(reply);
        return found;
    }

    static constexpr int qos = 20;
    // A node that stays up (c1 until the leader is known).
    Node steady = nodes[0];
    bool up = false;
    RabbitTest::Loop loop{false, 600};
    std::string queue;
    // The pictures released as the leader stops, and those released once
    // the daemon started again has its window full.
    AppTest::AssetServer early;
    AppTest::AssetServer late;
    std::unique_ptr<RabbitTest::Connection> connection;
    std::unique_ptr<RabbitTest::Client> client;
    std::unique_ptr<AMQP::TcpChannel> publishing;
    std::unique_ptr<AMQP::Reliable<>> publisher;
    std::vector<std::unique_ptr<Daemon>> daemons;
};

} // namespace

TEST_F(ClusterTest, RequestsOnAReplicatedQueueOutliveTheNodeThatLeadsIt)
{
    // Each wait ends with what it waits for; its bound only ends a test that
    // would hang.

    // The queue, declared through c1 with a replica on every node.
    std::string const name = RabbitTest::uniqueName("cluster-input");
    {
        RabbitTest::Connection declaring(loop, address(nodes[0]));
        AMQP::TcpChannel channel(declaring.get());
        AMQP::Table arguments;
        arguments["x-queue-type"] = "quorum";
        arguments["x-expires"] = int32_t(300000);
        bool declared = false;
        std::string error;
        channel.declareQueue(name, AMQP::durable, arguments)
            .onSuccess([&](std::string const&, uint32_t, uint32_t) { declared = true; })
            .onError([&](char const* message) { error = message; });
        ASSERT_TRUE(runUntil([&] { return declared || !error.empty(); }, 300)) << "no answer from c1";
        ASSERT_TRUE(declared) << error;
        // Removed at the end from here on.
        queue = name;
        declaring.get()->close();
        runUntil([&] { return declaring.detached; }, 60);
    }

    // Its leader, once the cluster names one, and the nodes that stay: one
    // for the surviving daemon, one for the test's own connection (and the
    // restarted daemon).
    std::string leaderName;
    size_t members = 0;
    std::string failure;
    runUntil(
        [&] {
            Quillmere::JSON::Value const entry = listed(nodes[0], queue, {"leader", "members"}, failure);
            if (entry["leader"].isString()) leaderName = entry["leader"].c_str();
            members = entry["members"].size();
            return !leaderName.empty() || !failure.empty();
        },
        300);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(members, nodes.size()) << "the queue is not on every node";
    std::vector<Node> others;
    Node leader;
    for (Node const& node : nodes) {
        if (node.name == leaderName) {
            leader = node;
        } else {
            others.push_back(node);
        }
    }
    ASSERT_FALSE(leader.name.empty()) << "no leader found for " << queue;
    ASSERT_EQ(others.size(), 2u);
    Node const& survivor = others[0];
    steady = others[1];

    connection = std::make_unique<RabbitTest::Connection>(loop, address(steady));
    client = std::make_unique<RabbitTest::Client>(connection->get());
    std::string replyQueue;
    client->declareReplies([&](std::string const& name) { replyQueue = name; });
    ASSERT_TRUE(runUntil([&] { return !replyQueue.empty(); }, 300)) << "no reply queue on " << steady.name;
    client->listen(replyQueue);

    Daemon& lost = start(leader, iconsOfLost);
    Daemon& surviving = start(survivor, iconsOfSurvivor);

    // Two of every three requests are held on their pictures: a daemon's
    // window fills with them (each in progress until its server releases it,
    // or for the daemon's ten seconds of download time), and the others are
    // answered meanwhile. Of the first hundred, half of the held ones are
    // released as the leader stops, so that the daemon on it is answering
    // them when its connection goes.
    for (AppTest::AssetServer* assets : {&early, &late}) {
        assets->serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    }
    publishing = std::make_unique<AMQP::TcpChannel>(connection->get());
    publisher = std::make_unique<AMQP::Reliable<>>(*publishing);
    int constexpr count = 300;
    std::vector<std::string> ids;
    std::set<std::string> confirmed;
    int nacked = 0;
    std::function<void(int)> publish = [&](int index) {
        std::string const& id = ids[static_cast<size_t>(index)];
        std::string const picture = "/held/" + id + "/picture.png";
        std::string const body = request(index % 3 == 0   ? ""
                                         : index < 100 && index % 3 == 1 ? early.url(picture)
                                                                         : late.url(picture));
        AMQP::Envelope envelope(body.data(), body.size());
        envelope.setReplyTo(replyQueue);
        envelope.setCorrelationID(id);
        envelope.setDeliveryMode(2);
        // Published again while the broker refuses it (a publisher through a
        // node that stays up sees no refusal but on a fault).
        publisher->publish("", queue, envelope)
            .onAck([&confirmed, id] { confirmed.insert(id); })
            .onNack([&nacked, &publish, index] {
                if (++nacked < 100) publish(index);
            });
    };
    for (int index = 0; index < count; ++index) {
        ids.push_back("r" + std::to_string(index));
        publish(index);
    }
    ASSERT_TRUE(runUntil([&] { return confirmed.size() == ids.size(); }, 300))
        << confirmed.size() << " of " << count << " confirmed, " << nacked << " refused";

    // In flight on both daemons: some answered, some in progress.
    auto const ended = [](Daemon& daemon) { return daemon.wait(0).has_value(); };
    runUntil([&] { return client->replies.size() >= 10 || ended(lost) || ended(surviving); }, 300);
    ASSERT_GE(client->replies.size(), 10u) << lost.errors() << surviving.errors();
    ASSERT_FALSE(ended(lost) || ended(surviving)) << lost.errors() << surviving.errors();
    EXPECT_GE(activeWhen(lost, qos / 2, 300), qos / 2) << lost.errors();
    EXPECT_GT(activeWhen(surviving, 1, 300), 0) << surviving.errors();

    // The leader stops; the daemon connected to it ends.
    std::string said;
    int const stopped = watching({"ctl", leader.id, "rabbitmqctl", "stop_app"}, said, [&] { early.release(); });
    ASSERT_EQ(stopped, 0) << said;
    std::optional<int> const status = lost.wait(300);
    ASSERT_TRUE(status.has_value()) << "the daemon on the stopped node runs on: " << lost.errors();
    EXPECT_EQ(*status, 1) << lost.errors();
    EXPECT_FALSE(ended(surviving)) << surviving.errors();

    // Started again on a live node, it takes the requests left, until its
    // window is full of held ones.
    Daemon& restarted = start(steady, iconsOfRestarted);
    EXPECT_EQ(activeWhen(restarted, qos, 300), qos) << restarted.errors();
    late.release();

    runUntil([&] { return answered() == ids.size() || ended(surviving) || ended(restarted); }, 900);
    ASSERT_EQ(answered(), ids.size()) << "requests answered\n"
        << surviving.errors() << restarted.errors();

    // Every request answered, each by one daemon but those whose answer the
    // lost daemon had published when its node went (none is handed on here:
    // each begins as it comes).
    std::map<std::string, std::vector<RabbitTest::Reply>> const answers = repliesById();
    std::map<std::string, int> built;
    int duplicates = 0;
    for (std::string const& id : ids) {
        auto const found = answers.find(id);
        ASSERT_NE(found, answers.end()) << id;
        std::multiset<std::string> makers;
        for (auto const& reply : found->second) {
            std::string const maker = builder(reply);
            EXPECT_FALSE(maker.empty()) << id << ": " << reply.code << " " << reply.body.substr(0, 200);
            makers.insert(maker);
            ++built[maker];
        }
        if (found->second.size() == 1) continue;
        ++duplicates;
        EXPECT_EQ(found->second.size(), 2u) << id;
        EXPECT_EQ(makers.count(iconsOfLost), 1u) << id << " answered twice, but not once by the lost daemon";
    }
    EXPECT_EQ(answers.size(), ids.size()) << "replies to requests never sent";
    EXPECT_GE(built[iconsOfRestarted], qos);
    RecordProperty("duplicates", duplicates);
    std::cout << "answers: " << built[iconsOfLost] << " by the daemon on " << leader.name << ", "
              << built[iconsOfSurvivor] << " by the one on " << survivor.name << ", " << built[iconsOfRestarted]
              << " by the one restarted on " << steady.name << "; " << duplicates << " answered twice\n";

    // What the lost daemon had in progress, it says it did not answer; the
    // others answered it.
    std::string const errors = lost.errors();
    std::string const notAnswered = ": not answered: the broker connection is gone\n";
    int unanswered = 0;
    for (size_t at = 0; (at = errors.find("] request ", at)) != std::string::npos;) {
        at += 10;
        size_t const end = errors.find(':', at);
        if (end == std::string::npos) break;
        std::string const id = errors.substr(at, end - at);
        if (errors.compare(end, notAnswered.size(), notAnswered) != 0) continue;
        ++unanswered;
        auto const found = answers.find(id);
        ASSERT_NE(found, answers.end()) << id;
        for (auto const& reply : found->second) EXPECT_NE(builder(reply), iconsOfLost) << id;
    }
    // It held requests whose pictures were held.
    EXPECT_GT(unanswered, 0) << errors;

    // Nothing left behind (the last acknowledgements follow the last
    // answers), and the others run on until told to stop.
    long messages = -1;
    runUntil(
        [&] {
            Quillmere::JSON::Value const entry = listed(steady, queue, {"messages"}, failure);
            if (entry["messages"].isInteger()) messages = entry["messages"].numeric();
            return messages == 0;
        },
        300);
    EXPECT_EQ(messages, 0) << failure;
    for (Daemon* daemon : {&surviving, &restarted}) {
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(300), 0) << daemon->errors();
    }
}
