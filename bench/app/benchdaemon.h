#pragma once

// What the benchmarks that run the daemon itself share: the daemon as a
// child process on a queue of the local broker, and a caller that publishes
// requests to that queue and collects the replies on a queue of its own.
//
// Threads: everything here runs on the benchmark's thread; the caller's
// connection has a private loop that runs only inside the caller's calls.

#include "amqp/libevhandler.h"
#include "amqp/message.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"
#include "event/loop.h"

#include <chrono>
#include <cstdint>
#include <ev.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace BenchDaemon {

// The bytes of the file at `path` (empty when it cannot be read).
std::string read(std::string const& path);

// A figure of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"), or 0.
uint64_t status(pid_t pid, std::string const& name);

// The processor time the process `pid` has spent so far (all its threads,
// and the processes it started: those it has waited for and those that run),
// in seconds: in user mode and in the system; negative when it cannot be
// read (the process is gone).
struct ProcessorTime {
    double user = -1;
    double system = -1;
};
ProcessorTime processorTime(pid_t pid);

// The daemon as a child process on `queue` of the local broker: prefetch
// 100, its metrics on 127.0.0.1 at a port that was free when it started,
// standard output thrown away, and standard error too unless
// GLIMMERANT_BENCH_LOG names a file it is added to. Further options follow those
// (a later option overrides an earlier one) and further environment
// variables ("NAME=value") join the benchmark's own. Killed when it goes,
// unless it has ended. Not copyable.
class Daemon {
public:
    Daemon(std::string const& program, std::string const& queue, std::vector<std::string> const& options = {},
           std::vector<std::string> const& environment = {});
    Daemon(Daemon const&) = delete;
    Daemon& operator=(Daemon const&) = delete;
    ~Daemon();

    // Its process id; -1 when it could not be started or has been stopped.
    pid_t pid() const { return _pid; }
    // Stops it as a signal does, waiting a minute at most for its end (a
    // tool that wraps it, such as callgrind, writes its figures then).
    void stop();
    // Whether it still runs.
    bool running() const;
    // Its metrics page, or empty when it does not answer within a second.
    std::string metrics() const;

private:
    pid_t _pid = -1;
    std::string _config;
    uint16_t _port = 0;
};

// The value of `gauge` on a metrics page, or -1 when the page has none.
double gauge(std::string const& page, std::string_view gauge);

// The type of a queue of requests: RabbitMQ's classic queue, or its
// replicated quorum queue.
enum class QueueType { classic, quorum };

// A caller of the daemons: a connection of its own to the local broker on a
// private loop, the queue of requests (of `type`, named after `prefix`, the
// process and a random number; durable, since the daemons consume it from
// connections of their own and RabbitMQ 4 refuses queues that are neither
// durable nor exclusive; it expires a minute after its last use, and is
// removed when the caller goes) and an exclusive queue for the replies,
// consumed without acknowledgements; every reply goes to `reply`. The
// constructor returns once both queues stand or the connection has failed
// (error()). Not copyable.
class Caller {
public:
    using Reply = std::function<void(AMQP::Message const& message)>;

    Caller(std::string const& prefix, Reply reply, QueueType type = QueueType::classic);
    Caller(Caller const&) = delete;
    Caller& operator=(Caller const&) = delete;
    ~Caller();

    // What failed on the connection or the channel; empty while all is well.
    std::string const& error() const { return _error; }
    // The queue the requests go to.
    std::string const& queue() const { return _queue; }

    // Publishes `body` to the queue with the reply queue as reply-to and
    // `id` as correlation id. The body is copied into the connection's
    // buffer before this returns.
    void publish(std::string_view body, std::string const& id);

    // Runs the loop until `done` is true, the connection fails, `alive` is
    // false (looked at every 50 ms) or `limit` has passed. Returns `done`.
    bool runUntil(std::function<bool()> const& done, std::function<bool()> const& alive,
                  std::chrono::seconds limit);

    // Whether the queue shows `consumers` consumers at least (asked again
    // and again, five minutes at most, while `alive`): the daemons'
    // subscriptions stand.
    bool subscribed(uint32_t consumers, std::function<bool()> const& alive);

private:
    // Keeps the connection's failure in `error`.
    class Handler : public AMQP::LibEvHandler {
    public:
        Handler(Quillmere::Event::Loop& loop, std::string& error) : AMQP::LibEvHandler(loop.loop()), _error(error) {}
        void onError(AMQP::TcpConnection*, char const* message) override { _error = message; }

    private:
        std::string& _error;
    };

    std::string _error;
    Quillmere::Event::ThreadLoop _loop;
    Handler _handler;
    AMQP::TcpConnection _connection;
    AMQP::TcpChannel _channel;
    std::string _queue;
    std::string _replies;
    Reply _reply;
    // Lets the loop look at the conditions now and then.
    ev_timer _tick;
};

} // namespace BenchDaemon
