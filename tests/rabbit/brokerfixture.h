#pragma once

#include "amqp/libevhandler.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"

#include <condition_variable>
#include <ev.h>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What the broker tests of the RPC layer share: a loop with a safety timer,
// a connection to the local broker that records how it ended, a client that
// declares queues, sends requests and collects replies, and unique names so
// that tests can run in parallel against one broker.

namespace RabbitTest {

// A libev loop (a private one, or the process's default loop for the
// application tests) with a safety timer that ends a test that would hang;
// the timer keeps nothing alive by itself.
class Loop {
public:
    // The safety timer fires after `guard` seconds.
    explicit Loop(bool useDefault = false, double guard = 60.0);
    ~Loop();
    Loop(Loop const&) = delete;
    Loop& operator=(Loop const&) = delete;

    // Runs until broken or nothing is watched. False when the safety timer fired.
    bool run();
    // True once the safety timer fired.
    bool expired() const { return _expired; }
    // Ends run() from a callback.
    void stop() { ev_break(_loop, EVBREAK_ALL); }
    struct ev_loop* get() const { return _loop; }
    // Runs `action` on the next turn of the loop (an answer given "later").
    void later(std::function<void()> action);

private:
    static void expired(struct ev_loop* loop, ev_timer* timer, int);
    struct ev_loop* _loop;
    bool _default;
    ev_timer _guard;
    bool _expired = false;
};

// "glimmerant-test-<what>-<pid>-<random>-<n>": a queue or routing key no other test uses.
std::string uniqueName(std::string const& what);

// The local broker with the given credentials.
std::string brokerAddress(std::string const& login = "guest:guest");

// A kind of queue the consumers must work with alike, as a test parameter:
// its name (in the test's name) and the arguments that declare it.
struct QueueKind {
    std::string name;
    AMQP::Table arguments;
};

// The classic queue and the replicated quorum queue (which refuses a
// prefetch count shared by a whole channel).
std::vector<QueueKind> queueKinds();

void PrintTo(QueueKind const& kind, std::ostream* out);

// A connection to the local broker that records errors and its end.
class Connection : public AMQP::LibEvHandler {
public:
    explicit Connection(Loop& loop, std::string const& address = brokerAddress());
    ~Connection() override;

    void onError(AMQP::TcpConnection*, char const* message) override { errors.push_back(message); }
    void onDetached(AMQP::TcpConnection* connection) override
    {
        detached = true;
        AMQP::LibEvHandler::onDetached(connection);
    }

    AMQP::TcpConnection* get() { return _connection.get(); }
    // The local TCP port of the connection (0 while not connected).
    int localPort() const;

    std::vector<std::string> errors;
    bool detached = false;

private:
    std::unique_ptr<AMQP::TcpConnection> _connection;
};

// One received reply as the tests look at it.
struct Reply {
    std::string body;
    std::optional<std::string> correlationID;
    // The error-code header: its type octet and value, when present.
    std::optional<char> codeType;
    int32_t code = 0;
    std::string routingKey;
};

// The caller's side, on a channel of its own.
class Client {
public:
    explicit Client(AMQP::TcpConnection* connection);

    // Declares a durable queue (not exclusive, removed after a minute
    // unused; of the kind `arguments` name, classic by default) and
    // calls `done` with its name once it exists.
    void declare(std::string const& name, std::function<void()> done, AMQP::Table arguments = {});
    // Declares a broker-named exclusive queue, bound to `exchange` with `key`
    // when given, and calls `done` with its name.
    void declareReplies(std::function<void(std::string const&)> done, std::string const& exchange = "",
                        std::string const& key = "");
    // Publishes a request to `queue` on the default exchange (or to `exchange` with key `queue`).
    void request(std::string const& queue, std::string const& body, std::optional<std::string> replyTo,
                 std::optional<std::string> correlationID, std::string const& exchange = "");
    // Consumes `queue` without acknowledgements into `replies`, calling `each` after every reply.
    void listen(std::string const& queue, std::function<void(Reply const&)> each = {});
    // The number of ready messages in `queue`.
    void count(std::string const& queue, std::function<void(uint32_t)> done);

    AMQP::TcpChannel channel;
    std::vector<Reply> replies;
    std::vector<std::string> errors;
};

// A caller on a thread of its own, with its own loop and connection: it
// publishes and hears replies while the thread that runs the application
// is busy. Every call waits until the caller's thread has done it.
class ThreadedCaller {
public:
    ThreadedCaller();
    ~ThreadedCaller();
    ThreadedCaller(ThreadedCaller const&) = delete;
    ThreadedCaller& operator=(ThreadedCaller const&) = delete;

    // Declares `queue` (as Client::declare).
    void declare(std::string const& queue);
    // The caller's reply queue (broker-named, exclusive), declared and
    // consumed when the caller is made.
    std::string const& replyQueue() const { return _replyQueue; }
    // Publishes a request to `queue` with the reply queue as reply-to.
    void request(std::string const& queue, std::string const& body, std::string const& correlationID);
    // The number of ready messages in `queue`.
    uint32_t count(std::string const& queue);
    // Deletes `queue`, whatever it holds and whoever consumes it (the
    // broker cancels their subscriptions).
    void remove(std::string const& queue);

    // The replies so far.
    std::vector<Reply> replies() const;
    // Waits until at least `count` replies came, at most `seconds`; whether they did.
    bool waitForReplies(size_t count, double seconds) const;

private:
    // Runs `work` on the caller's thread and waits for it.
    void onThread(std::function<void()> work);

    struct State;
    std::unique_ptr<State> _state;
    std::string _replyQueue;
    std::thread _thread;
};

} // namespace RabbitTest
