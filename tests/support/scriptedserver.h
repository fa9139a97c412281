#pragma once

// Test doubles for DNS: a small message builder written independently of
// the library under test, and a scripted name server on a loopback address
// (port 53; the tests run as root) that answers over UDP and TCP what its
// script says. Every test case uses its own 127.x.y.z addresses, so that
// cases can run in parallel. A server answers on a thread of its own; its
// script runs there.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Testing {

using Bytes = std::vector<uint8_t>;

// The wire form of a name, label by label, without compression.
Bytes wireName(std::string const& name);

// A resource record in wire form.
Bytes record(std::string const& name, uint16_t type, uint32_t ttl, Bytes const& data, uint16_t dnsclass = 1);

// Data of common records.
Bytes aData(char const* address);
Bytes aaaaData(char const* address);
Bytes txtData(std::vector<std::string> const& strings);
Bytes mxData(uint16_t preference, std::string const& exchange);

// A whole message.
struct Message {
    uint16_t id = 0;
    uint8_t flags2 = 0x81; // QR, RD
    uint8_t flags3 = 0x80; // RA, code 0
    std::vector<std::pair<std::string, uint16_t>> questions;
    std::vector<Bytes> answers;
    std::vector<Bytes> authority;
    std::vector<Bytes> additional;
    Bytes encode() const;
};

// What a scripted server received.
struct Received {
    Bytes bytes;
    bool tcp = false;
    std::string from;  // sender address:port (UDP), "tcp" over TCP
    double time = 0.0; // monotonic seconds
    uint16_t id = 0;
    std::string name; // question 0, lower case as sent
    uint16_t type = 0;
    uint16_t additional = 0;
};

// A reply the script wants sent.
struct Reply {
    Reply(Bytes message) : bytes(std::move(message)) {}
    // Sent from another address and port instead of the server's.
    Reply(Bytes message, std::string address, uint16_t fromPort = 53) : bytes(std::move(message)), from(std::move(address)), port(fromPort) {}
    // TCP only: closes the connection instead of answering.
    static Reply closing()
    {
        Reply reply(Bytes{});
        reply.close = true;
        return reply;
    }

    Bytes bytes;
    std::string from;
    uint16_t port = 53;
    bool close = false;
};

// The answer to a received query: the question echoed, these records.
Bytes answer(Received const& query, std::vector<Bytes> const& answers, int rcode = 0, bool truncated = false);

class ScriptedServer {
public:
    using Script = std::function<std::vector<Reply>(Received const&)>;

    // Listens on address:53 over UDP, and over TCP unless `tcp` is false (a
    // TCP connection is then refused). Throws when it cannot bind.
    ScriptedServer(std::string address, Script script, bool tcp = true);
    ~ScriptedServer();

    std::vector<Received> received() const;
    size_t count() const;
    std::string const& address() const { return _address; }

    // Park every server's thread where it holds no lock (and resume them):
    // a process forked while another thread allocates could inherit a held
    // allocator lock and hang.
    static void pauseAll();
    static void resumeAll();

private:
    void run();
    void pause();
    void resume();
    void wake();
    static std::mutex& registryMutex();
    static std::set<ScriptedServer*>& registry();
    void handle(Received&& received, int fd, bool tcp, void const* peer, unsigned peerlength);

    std::string _address;
    Script _script;
    int _udp = -1;
    int _tcp = -1;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::mutex _pauseMutex;
    std::condition_variable _pauseChanged;
    bool _pauseRequested = false;
    bool _paused = false;
    mutable std::mutex _mutex;
    std::vector<Received> _received;
    std::thread _thread;
};

// Monotonic seconds.
double now();

} // namespace Testing
