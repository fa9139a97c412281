// The daemon over amqps: its broker connection goes through the local
// broker's TLS listener (127.0.0.1:5671, certificate for "localhost" from the
// CA that scripts/broker makes) by way of a relay of the test's own that
// cuts every TLS record in two, at a place that moves on by one with each
// record, so that the daemon and the broker read records cut at every
// position of their header and body, and that takes its time over each.
// Daemons start in waves, several at once on a machine they keep busy,
// each with requests that waited for it, that come while it connects and
// that come in its first seconds; each must answer every request once and
// end cleanly. (The broker gives a new connection 5 seconds for its TLS
// handshake from its accept on: a daemon that connected long before it
// began the handshake lost its connection at the start.) And the README's
// amqps line, as printed, reaches that listener directly.

#include "servicefixture.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using AppTest::Daemon;
using AppTest::quoted;
using AppTest::ServiceTest;

namespace {

// The folder where scripts/broker keeps its CA and certificate.
std::string brokerTlsFolder()
{
    char const* folder = std::getenv("GLIMMERANT_BROKER_TLS");
    return folder != nullptr && *folder != '\0' ? folder : "/etc/rabbitmq/glimmerant-tls";
}

// The CA that signed the local broker's TLS certificate.
std::string brokerCaFile() { return brokerTlsFolder() + "/ca.pem"; }

// The README's configuration line for the TLS listener of scripts/broker,
// without its line end; empty when the README has none.
std::string readmeTlsLine()
{
    std::ifstream file(std::string(GLIMMERANT_EXAMPLES) + "/../README.md");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("rabbitmq-address: amqps://", 0) == 0) return line;
    }
    return "";
}

// A relay on 127.0.0.1 (a port the system picks) to the broker's TLS
// listener, on a thread of its own. It carries each direction of every
// connection byte for byte but record by record: a TLS record (a 5-byte
// header whose last two bytes give the length of the body) goes out once
// it is whole, in two sends with a short pause between them, the first of
// 1 + n mod (size - 1) bytes, n counting the records of that direction, so
// that the cuts fall at every place of the short records and move through
// the long ones. An end of stream is passed on as one (after what was
// pending), and a connection is closed once both of its directions have
// ended or a side has failed. Stops and joins its thread when destroyed.
// Not copyable.
class CuttingRelay {
public:
    CuttingRelay() : _listener(TestSupport::listenOnLoopback(16))
    {
        if (::pipe2(_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        _thread = std::thread([this] { carry(); });
    }
    CuttingRelay(CuttingRelay const&) = delete;
    CuttingRelay& operator=(CuttingRelay const&) = delete;
    ~CuttingRelay()
    {
        _stopping = true;
        char const byte = 0;
        (void)!::write(_wake[1], &byte, 1);
        _thread.join();
        ::close(_listener.socket);
        ::close(_wake[0]);
        ::close(_wake[1]);
    }

    // The broker's TLS listener through the relay, by the name its
    // certificate holds.
    std::string address() const
    {
        return "amqps://guest:guest@localhost:" + std::to_string(_listener.port) + "/?cacertfile=" + brokerCaFile();
    }

    // Connections carried so far (any thread).
    size_t connections() const { return _connections; }

private:
    // One direction of a connection.
    struct Flow {
        int from = -1;
        int to = -1;
        std::string pending; // received, not yet a whole record
        bool ended = false;  // `from` ended its stream, passed on to `to`
    };
    // The daemon's side and the broker's.
    struct Pair {
        Flow up;
        Flow down;
        bool failed = false;
    };

    // The largest record length TLS allows (2^14 plus room for expansion).
    static constexpr size_t largestRecord = 18432;

    static int broker()
    {
        int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(5671);
        if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            int const one = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return socket;
        }
        if (socket >= 0) ::close(socket);
        return -1;
    }

    // Sends the whole records that `flow` holds, each cut in two; false
    // when the receiving side is gone.
    bool forward(Flow& flow, size_t& count)
    {
        size_t at = 0;
        while (flow.pending.size() - at >= 5) {
            auto const byte = [&](size_t index) { return static_cast<unsigned char>(flow.pending[at + index]); };
            size_t const length = (size_t(byte(3)) << 8) | byte(4);
            // Not TLS (or not any more): passed on as it comes.
            size_t const size = length <= largestRecord ? 5 + length : flow.pending.size() - at;
            if (flow.pending.size() - at < size) break;
            size_t const cut = 1 + count++ % (size - 1);
            if (!TestSupport::sendAll(flow.to, flow.pending.substr(at, cut))) return false;
            // The reader may take the first part on its own.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (!TestSupport::sendAll(flow.to, flow.pending.substr(at + cut, size - cut))) return false;
            at += size;
        }
        flow.pending.erase(0, at);
        return true;
    }

    // Reads what `flow` has and passes it on.
    void read(Pair& pair, Flow& flow, size_t& count)
    {
        char buffer[65536];
        ssize_t const got = ::recv(flow.from, buffer, sizeof buffer, 0);
        if (got > 0) {
            flow.pending.append(buffer, static_cast<size_t>(got));
            if (!forward(flow, count)) pair.failed = true;
            return;
        }
        // The end (or a failure) of the stream: what is left goes as it is.
        flow.ended = true;
        if (!TestSupport::sendAll(flow.to, flow.pending)) pair.failed = true;
        flow.pending.clear();
        ::shutdown(flow.to, SHUT_WR);
        if (got < 0) pair.failed = true;
    }

    void carry()
    {
        std::vector<std::unique_ptr<Pair>> pairs;
        size_t upward = 0, downward = 0;
        while (!_stopping) {
            std::vector<pollfd> watched{{_listener.socket, POLLIN, 0}, {_wake[0], POLLIN, 0}};
            for (auto const& pair : pairs) {
                watched.push_back({pair->up.ended ? -1 : pair->up.from, POLLIN, 0});
                watched.push_back({pair->down.ended ? -1 : pair->down.from, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[0].revents != 0) {
                int const daemon = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
                int const peer = daemon >= 0 ? broker() : -1;
                if (daemon >= 0 && peer >= 0) {
                    int const one = 1;
                    ::setsockopt(daemon, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto pair = std::make_unique<Pair>();
                    pair->up.from = pair->down.to = daemon;
                    pair->up.to = pair->down.from = peer;
                    pairs.push_back(std::move(pair));
                    ++_connections;
                } else {
                    if (daemon >= 0) ::close(daemon);
                    if (peer >= 0) ::close(peer);
                }
                continue;
            }
            for (size_t index = 0; index < pairs.size(); ++index) {
                Pair& pair = *pairs[index];
                if (watched[2 + 2 * index].revents != 0) read(pair, pair.up, upward);
                if (watched[3 + 2 * index].revents != 0) read(pair, pair.down, downward);
            }
            for (auto pair = pairs.begin(); pair != pairs.end();) {
                if ((*pair)->failed || ((*pair)->up.ended && (*pair)->down.ended)) {
                    ::close((*pair)->up.from);
                    ::close((*pair)->down.from);
                    pair = pairs.erase(pair);
                } else {
                    ++pair;
                }
            }
        }
        for (auto const& pair : pairs) {
            ::close(pair->up.from);
            ::close(pair->down.from);
        }
    }

    TestSupport::LoopbackListener _listener;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::atomic<size_t> _connections{0};
    std::thread _thread;
};

// A small document whose answer takes a few records.
std::string document(std::string const& id)
{
    return R"({"mime":{"subject":"Over TLS )" + id + R"(","content":{"blocks":[{"type":"text","content":)" +
           quoted("<p>Request " + id + " through a relay that cuts every record.</p>") + "}]}}}";
}

} // namespace

// 20 daemons in 5 waves of 4, each on a queue of its own, 100 requests: a
// daemon finds one request waiting when it starts and is sent four more,
// at once and then half a second apart, while it connects and in its first
// seconds. Every request is answered once, without a problem; every daemon
// ends with status 0 after TERM and writes nothing on standard error (a
// lost or failed broker connection would show there, and end it with
// status 1).
TEST_F(ServiceTest, AnswersOverTlsThroughARelayThatCutsEveryRecord)
{
    ASSERT_EQ(::access(brokerCaFile().c_str(), R_OK), 0) << brokerCaFile() << " is missing (run scripts/broker)";
    constexpr int waves = 5;
    constexpr int daemons = 4;
    constexpr int later = 4; // requests sent after the start, half a second apart
    std::vector<std::string> queues;
    size_t declared = 0;
    for (int slot = 0; slot < daemons; ++slot) {
        queues.push_back(RabbitTest::uniqueName("app-tls"));
        client.declare(queues.back(), [&] { ++declared; });
    }
    ASSERT_TRUE(runUntil([&] { return declared == queues.size(); }));
    CuttingRelay relay;
    std::vector<std::string> ids;
    for (int wave = 0; wave < waves; ++wave) {
        SCOPED_TRACE("wave " + std::to_string(wave));
        std::vector<std::string> sent;
        auto const request = [&](int slot, int index) {
            sent.push_back("tls-" + std::to_string(wave) + "-" + std::to_string(slot) + "-" + std::to_string(index));
            client.request(queues[slot], document(sent.back()), replyQueue, sent.back());
        };
        for (int slot = 0; slot < daemons; ++slot) request(slot, 0);
        std::vector<std::unique_ptr<Daemon>> started;
        for (int slot = 0; slot < daemons; ++slot) {
            started.push_back(std::make_unique<Daemon>(
                std::vector<std::string>{"--rabbitmq-input", queues[slot], "--www-ip", "127.0.0.1", "--www-port", "0"},
                "rabbitmq-address: " + relay.address() + "\n"));
        }
        for (int index = 1; index <= later; ++index) {
            if (index > 1) runUntil([] { return false; }, 0.5);
            for (int slot = 0; slot < daemons; ++slot) request(slot, index);
        }
        bool const all = answered(sent, 60);
        std::string errors;
        for (auto const& daemon : started) errors += daemon->errors();
        EXPECT_TRUE(all) << errors;
        // Each queue has one consumer: all answered, every daemon is up.
        for (auto const& daemon : started) daemon->signal(SIGTERM);
        for (auto const& daemon : started) {
            EXPECT_EQ(daemon->wait(30), 0) << daemon->errors();
            EXPECT_EQ(daemon->errors(), "");
        }
        ids.insert(ids.end(), sent.begin(), sent.end());
        if (!all) break;
    }
    EXPECT_EQ(relay.connections(), size_t(waves * daemons));
    // Every answer was published before its daemon ended: one more message
    // on the reply queue comes after all of them.
    client.request(replyQueue, "{}", std::nullopt, "behind every answer");
    ASSERT_TRUE(answered({"behind every answer"}));
    expectRepliesOnceEach(ids);
}

// The README's amqps line, as printed, is a configuration that works: the
// daemon it starts connects to the TLS listener of scripts/broker, trusting
// its CA by the address's cacertfile, answers a request and ends cleanly.
// (Only where scripts/broker was told to keep its files elsewhere, with
// GLIMMERANT_BROKER_TLS, is the folder in the line replaced by that one.)
TEST_F(ServiceTest, TheReadmesAmqpsAddressAnswers)
{
    ASSERT_EQ(::access(brokerCaFile().c_str(), R_OK), 0) << brokerCaFile() << " is missing (run scripts/broker)";
    std::string line = readmeTlsLine();
    ASSERT_FALSE(line.empty()) << "the README gives no rabbitmq-address line for amqps";
    std::string const printed = "/etc/rabbitmq/glimmerant-tls";
    size_t const folder = line.find(printed);
    ASSERT_NE(folder, std::string::npos) << line;
    line.replace(folder, printed.size(), brokerTlsFolder());

    send(document("readme"), "readme");
    Daemon daemon({"--rabbitmq-input", input, "--www-ip", "127.0.0.1", "--www-port", "0"}, line + "\n");
    ASSERT_TRUE(answered({"readme"}, 300)) << daemon.errors();
    std::vector<RabbitTest::Reply> const replies = this->replies("readme");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(AppTest::isMessage(replies[0])) << replies[0].body.substr(0, 200);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(300), 0) << daemon.errors();
    EXPECT_EQ(daemon.errors(), "");

    // Without the option only the system's CAs are trusted: the daemon
    // ends as soon as it has the broker's certificate, and says why.
    Daemon refused({"--rabbitmq-input", input, "--www-ip", "127.0.0.1", "--www-port", "0"},
                   line.substr(0, line.find('?')) + "\n");
    EXPECT_EQ(refused.wait(300), 1) << refused.errors();
    EXPECT_NE(refused.errors().find("TLS certificate verification failed: "), std::string::npos) << refused.errors();
}
