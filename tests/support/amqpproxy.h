#pragma once

// A link between a client under test and a RabbitMQ broker on 127.0.0.1,
// as a network between them would be: it listens on 127.0.0.1 at a port the
// system picks and carries every connection to the broker's port byte for
// byte, on a thread of its own. The test can
//   - delay each way: every piece read from one side reaches the other side
//     that way's delay later, in order (a remote broker, a busy link); the
//     delays may change at any time, and hold for what is read after;
//   - hold what the broker sends until it is let go, when it all arrives at
//     once (a link that stalls, then catches up);
//   - count the method frames each way, by class and method (Basic.Consume
//     is 60/20, Basic.Cancel 60/30 and its answer 60/31, Basic.Qos 60/10,
//     Basic.Publish 60/40, Basic.Deliver 60/60), read from the AMQP frames
//     as they pass, and tell the order in which they passed to the other
//     side (a frame held or delayed passes when it reaches its peer);
//   - cut every connection at once (each side reads the end of its
//     stream); connections that come after the cut are closed at once.
// Stops and joins its thread when destroyed. Not copyable; every member may
// be called from any thread.

#include "support/loopback.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

class AmqpProxy {
public:
    // Method frames by class and method id.
    using Method = std::pair<uint16_t, uint16_t>;
    static constexpr Method consume{60, 20};
    static constexpr Method cancel{60, 30};
    static constexpr Method cancelOk{60, 31};
    static constexpr Method qos{60, 10};
    static constexpr Method publish{60, 40};
    static constexpr Method deliver{60, 60};
    static constexpr Method ack{60, 80};
    static constexpr Method reject{60, 90};

    // Carries connections to the broker on 127.0.0.1 at `brokerPort`.
    explicit AmqpProxy(uint16_t brokerPort = 5672);
    AmqpProxy(AmqpProxy const&) = delete;
    AmqpProxy& operator=(AmqpProxy const&) = delete;
    ~AmqpProxy();

    // The broker's address through the proxy, as the guest user.
    std::string address() const;
    uint16_t port() const { return _listener.port; }

    // Method frames of `method` that clients sent to the broker so far, on
    // every connection together.
    unsigned long sent(Method method) const;
    // Those that the broker sent to the clients.
    unsigned long received(Method method) const;

    // A method frame that reached the broker (`toBroker`) or a client.
    struct Passed {
        bool toBroker;
        Method method;
    };
    // Every method frame that has reached its peer so far, on every
    // connection together, in the order they did.
    std::vector<Passed> passed() const;

    // From now on, what a client sends reaches the broker `toBroker` late,
    // and what the broker sends reaches its client `toClient` late.
    void delay(std::chrono::milliseconds toBroker, std::chrono::milliseconds toClient);

    // While `held`, nothing the broker sends reaches a client; let go, what
    // waited arrives at once.
    void hold(bool held);

    // Ends every connection carried so far, and those to come.
    void cut();

private:
    struct Side;
    struct Pair;

    void carry();
    // Reads what `from` has and queues it for its peer.
    bool read(Pair& pair, bool fromClient, std::chrono::steady_clock::time_point now);
    // Writes what is due; false when a side is gone.
    bool flush(Pair& pair, std::chrono::steady_clock::time_point now);

    LoopbackListener _listener;
    uint16_t _brokerPort;
    std::chrono::milliseconds _toBroker{0};
    std::chrono::milliseconds _toClient{0};
    bool _held = false;
    int _wake[2] = {-1, -1};
    mutable std::mutex _mutex;
    std::map<Method, unsigned long> _sent;
    std::map<Method, unsigned long> _received;
    std::vector<Passed> _passed;
    std::vector<std::unique_ptr<Pair>> _pairs;
    bool _cut = false;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

} // namespace TestSupport
