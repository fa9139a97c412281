#pragma once

#include "amqp/address.h"
#include "amqp/libevhandler.h"
#include "amqp/tcpconnection.h"
#include "event/exitwatcher.h"
#include "event/loop.h"
#include "event/mailbox.h"

#include <atomic>
#include <thread>

// Rabbit::App::Base, the skeleton of a process that lives on one broker
// connection: it owns the AMQP connection, watches the termination signals,
// runs the loops and writes errors to standard error. There is no
// reconnection: the process's run ends when the connection is gone.
//
// Two threads. The connection runs on a loop of its own (the broker loop)
// on a thread that run() starts, so that it is read and written (deliveries,
// heartbeats, acknowledgements, answers) however long the process's main
// loop is kept busy by its own work; the main loop, on the thread that calls
// run(), serves the signals and whatever the derived class does there.
// Everything that touches the connection or its channels runs on the broker
// thread; work crosses between the two only as tasks (toBroker(), toLoop()),
// which run in the order they were handed over. The constructor builds the
// connection (and whatever a derived class opens on it) on the calling
// thread before the broker thread exists; from run() on, the connection is
// the broker thread's. Each loop is claimed by the thread that runs it
// while it runs (Event::Loop::claim: the broker loop by the broker thread,
// the main loop by run()'s caller), and the members of either thread state
// theirs (EVENT_ON_LOOP_THREAD), which debug builds check; before run() and
// after it has returned every member may be used on the calling thread.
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
// TERM, INT and HUP reach onExit() on the main loop's thread; the base
// closes the connection gracefully (App::RpcServer stops its server first).
// PIPE is ignored.
//
// At most one object of this class (and its derived classes) exists per
// process: the signals and the default loop are the process's.
//
// Ownership: owns the connection, the broker loop and its thread, and the
// exit watcher; the main loop is not owned and outlives the object. Thread
// safety: the connection's callbacks (the AMQP::TcpHandler ones,
// onError(char const*) when they call it) run on the broker thread; onExit()
// and the tasks handed to toLoop() on the main loop's thread; toBroker() and
// toLoop() may be called from any thread. The connection's resolver thread
// never calls into this class. Not copyable.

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

// The broker loop, a base of App::Base so that it exists before the
// connection's handler is made on it (and goes after everything on it).
class BrokerLoop {
protected:
    Event::ThreadLoop _brokerLoop;
};
} // namespace Internal

class Base : private Internal::BrokerLoop, public AMQP::LibEvHandler, public Event::ExitHandler {
public:
    // Starts connecting to `address` at once, on the broker loop; the
    // signals are watched on `loop`. Raises std::logic_error "More than one
    // instance running of Rabbit::App::Base" when another object lives
    // (nothing is built then), and std::runtime_error when the connection
    // cannot be started.
    Base(Event::MainLoop* loop, AMQP::Address const& address);
    // The same on the process's main loop.
    explicit Base(AMQP::Address const& address);
    ~Base() override;

    // Runs the broker thread and the main loop until the connection is
    // gone; 0 after an orderly end, 1 after a failure (see above). Once.
    int run();

    // The broker connection (channels are opened on it; from run() on, on
    // the broker thread only).
    AMQP::TcpConnection* connection()
    {
        EVENT_ON_LOOP_THREAD(&_brokerLoop);
        return &_connection;
    }
    // The main loop.
    Event::MainLoop* loop() const { return _loop; }
    // The loop the connection runs on (its watchers are the broker thread's
    // once run() has started).
    Event::Loop* brokerLoop() { return &_brokerLoop; }
    Event::Loop const* brokerLoop() const { return &_brokerLoop; }
    // True once a failure was reported.
    bool failed() const { return _failed.load(); }
    // True once run() has been called. Any thread.
    bool started() const { return _started.load(); }

    // Runs `task` on the broker thread; false (the task dropped) once the
    // broker thread has ended. Any thread.
    bool toBroker(Event::Mailbox::Task task);
    // Runs `task` on the main loop's thread (`first`: before the tasks
    // waiting there that were not handed so, see Event::Mailbox); false
    // (the task dropped) once run() has ended. Any thread.
    bool toLoop(Event::Mailbox::Task task, bool first = false);

    // AMQP::TcpHandler: reports the error through onError(message).
    void onError(AMQP::TcpConnection* connection, char const* message) override;
    // AMQP::TcpHandler: drops the connection's watchers and ends the broker
    // loop, and with it run().
    void onDetached(AMQP::TcpConnection* connection) override;

    using Event::ExitHandler::onExit;
    // TERM, INT or HUP: closes the connection gracefully.
    void onExit(int signum, unsigned long count) override;

    // Writes "[<time>] <message>" to standard error (UTC, "%Y-%m-%d %H:%M:%S").
    // Any thread.
    virtual void onError(char const* message);

protected:
    // Marks the run failed, so that run() returns 1. Any thread.
    void fail() { _failed = true; }

private:
    // The broker thread's work: its loop, then the main loop's end.
    void serve();

    Internal::Single _single;
    Event::MainLoop* _loop;
    Event::ExitWatcher _exitWatcher;
    // Tasks for each of the two threads.
    Event::Mailbox _toBroker;
    Event::Mailbox _toLoop;
    AMQP::TcpConnection _connection;
    std::thread _thread;
    // Written on the broker thread; read once it has ended.
    bool _detached = false;
    // The broker thread's end has reached the main loop (its thread only).
    bool _ended = false;
    std::atomic<bool> _failed{false};
    std::atomic<bool> _started{false};
};

} // namespace Quillmere::Rabbit::App
