#pragma once

#include "amqp/address.h"
#include "amqp/libevhandler.h"
#include "amqp/tcpconnection.h"
#include "event/exitwatcher.h"
#include "event/loop.h"

// Rabbit::App::Base, the skeleton of a process that lives on one broker
// connection: it owns the AMQP connection, driven by the libev adapter on the
// main loop, watches the termination signals, runs the loop and writes errors
// to standard error. There is no reconnection: the loop ends when the
// connection is gone.
//
// run() returns 0 after an orderly end (a signal, then a graceful close) and
// 1 when the connection failed: refused (a broker that refuses the login
// included), lost, closed by the broker, or closed because a derived class
// reported a failure (fail()). Each connection error is written as
// "[<time>] RabbitMQ connection error: <text>".
//
// For a secure (amqps) address the process's libssl, as its own OpenSSL
// loader opened it, is handed to the AMQP library before connecting.
//
// Long work on the loop (a request that takes minutes) must not starve the
// connection: the base installs the process's pulse (toolbox/pulse.h),
// through which such work sends the connection's heartbeats while it runs.
//
// TERM, INT and HUP reach onExit(); the base closes the connection
// gracefully (App::RpcServer stops its server first). PIPE is ignored.
//
// At most one object of this class (and its derived classes) exists per
// process: the signals and the default loop are the process's.
//
// Ownership: owns the connection and the exit watcher; the loop is not owned
// and outlives the object. Thread safety: the loop's thread only; the
// connection's resolver thread never calls into this class. Not copyable.

namespace Quillmere::Rabbit::App {

namespace Internal {
// Counts the live objects; the constructor refuses a second one.
class Single {
public:
    // Raises std::logic_error when another object lives.
    Single();
    Single(Single const&) = delete;
    Single& operator=(Single const&) = delete;
    ~Single();
};
} // namespace Internal

class Base : public AMQP::LibEvHandler, public Event::ExitHandler {
public:
    // Starts connecting to `address` at once on `loop`. Raises
    // std::logic_error "More than one instance running of
    // Rabbit::App::Base" when another object lives (nothing is built then),
    // and std::runtime_error when the connection cannot be started.
    Base(Event::MainLoop* loop, AMQP::Address const& address);
    // The same on the process's main loop.
    explicit Base(AMQP::Address const& address);
    ~Base() override;

    // Runs the loop until the connection is gone; 0 after an orderly end, 1
    // after a failure (see above).
    int run();

    // The broker connection (channels are opened on it).
    AMQP::TcpConnection* connection() { return &_connection; }
    // The loop the connection runs on.
    Event::MainLoop* loop() const { return _loop; }
    // True once a failure was reported.
    bool failed() const { return _failed; }

    // AMQP::TcpHandler: reports the error through onError(message).
    void onError(AMQP::TcpConnection* connection, char const* message) override;
    // AMQP::TcpHandler: drops the connection's watchers and ends run().
    void onDetached(AMQP::TcpConnection* connection) override;

    using Event::ExitHandler::onExit;
    // TERM, INT or HUP: closes the connection gracefully.
    void onExit(int signum, unsigned long count) override;

    // Writes "[<time>] <message>" to standard error (UTC, "%Y-%m-%d %H:%M:%S").
    virtual void onError(char const* message);

protected:
    // Marks the run failed, so that run() returns 1.
    void fail() { _failed = true; }

private:
    // The pulse's hook: sends the heartbeats that are due.
    static void pulse(void* base);

    Internal::Single _single;
    Event::MainLoop* _loop;
    Event::ExitWatcher _exitWatcher;
    AMQP::TcpConnection _connection;
    bool _detached = false;
    bool _failed = false;
};

} // namespace Quillmere::Rabbit::App
