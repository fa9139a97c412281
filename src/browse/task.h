#pragma once

#include "browse/handler.h"
#include "browse/operation.h"
#include "event/handler.h"
#include "event/watchable.h"
#include "event/watcher.h"

#include <chrono>
#include <limits>
#include <optional>

// Task is a host queue's record of one request (Queue, Context::connect):
// one handler (in practice a Download) that wants one connection to the
// queue's host with a port and a TLS flag. It stands between the
// connection and the handler: it passes the connection's events on, and
// tells its queue when an attempt failed (the queue may try the next
// address), when the response is complete on a connection that can carry
// another request, and when its connection is gone.
//
// States: waiting (in the queue, no operation) -> connecting (an attempt,
// a delayed connection or a Failure serves it) -> serving (its connection
// answers) -> completed (the handler has heard onCompleted and is
// forgotten; the connection went on to another task, or is closing) ->
// gone. A task also ends by failing (fail: no address, no further address,
// the client goes, its handler no longer wants it), by the end of its
// connection (expiry, error, loss, close: the handler hears it), or by
// being aborted. A connection that becomes ready for a task whose handler no
// longer wants it is aborted before a byte is written, and the handler hears
// onFailed("operation cancelled"). A task times its server: from the
// moment its handler writes the request (onAvailable) until the response is
// complete, which its queue hears (Parent::onAnswered) before the handler
// hears onCompleted.
//
// Ownership: a waiting task belongs to its queue; a task with an operation
// owns itself and destroys itself as the last step of the call that ends
// it. Every task tells its queue from its destructor (Parent::onGone). The
// handler is not owned. Thread safety: the loop's thread only. Not
// copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Browse {

class Connection;

class Task : public Handler, public Operation, public Event::Watchable {
public:
    // The queue. Every call is made while the task exists.
    class Parent {
    public:
        // A waiting task was aborted (it is destroyed right after).
        virtual void onAborted(Task* task, unsigned long index) = 0;
        // The attempt on the address at `index` failed with `message` and
        // `cause` (handler.h).
        virtual void onFailed(Task* task, unsigned long index, char const* message, char const* cause) = 0;
        // The response is complete on a usable kept-alive connection; true
        // when the queue took the connection (the task is destroyed then).
        virtual bool onReusable(Task* task, Connection* connection) = 0;
        // The task's connection ended (the task is destroyed right after).
        virtual void onDisconnected(Task* task) = 0;
        // The task's kept-alive connection was closed by its server before
        // a byte of the answer came: true when the queue took the task back
        // to serve it on a new connection (or to fail it: either way the
        // task may be gone when this returns); false to end it as lost.
        virtual bool onStale(Task* task) = 0;
        // The response to the task's request is complete, `seconds` after
        // the request was written: how long its host took to answer.
        virtual void onAnswered(Task* task, double seconds) = 0;
        // The task is being destroyed.
        virtual void onGone(Task* task) = 0;

    protected:
        ~Parent() = default;
    };

    // A waiting task for `port`, TLS when `secure`, under a per-host limit,
    // on the client's loop. With `reuse` the task may be served by a
    // kept-alive connection, and its request is sent again on a new one when
    // such a connection turns out to have been closed by its server before
    // it answered; so `reuse` is only for requests that may be repeated
    // (GET, HEAD). Without it the task always gets a connection of its own.
    Task(Event::Loop* loop, Parent* parent, unsigned short port, bool secure, unsigned long limit,
         Browse::Handler* handler, bool reuse = true);
    ~Task() override;

    // Whether `connection` can carry this task's request: the task may
    // reuse connections, and the connection is usable, TLS as asked, made
    // for the same port (the target's, also through a proxy). The queue
    // guarantees the same host and checks the proxy route.
    bool matches(Connection const* connection) const;

    // What serves the task now, and the index of the address it tries.
    void assign(Operation* operation, unsigned long index);

    // Takes over a kept-alive connection (as its handler); false when the
    // connection refuses. With `notify` the handler hears onAvailable from
    // the loop's next turn (never from inside this call), however busy the
    // loop is: the request is not held back until the loop has nothing
    // else to do.
    bool assign(Connection* connection, bool notify);

    // Fails the task: the handler hears onFailedBecause(message, cause)
    // (without a cause the message is its own), the task is gone.
    // REQUIRES: the task is neither waiting nor holding an operation.
    void fail(char const* message);
    void fail(char const* message, char const* cause);

    // Forgets the handler: the rest of the response is not reported.
    void detach() { _handler = nullptr; }

    // Whether the task's request is still wanted: it has a handler, and the
    // handler wants it (Handler::wanted).
    bool wanted() const override { return _handler != nullptr && _handler->wanted(); }
    // Whether it may wait behind the others (Handler::deferred).
    bool deferred() const override { return _handler != nullptr && _handler->deferred(); }
    // How long its caller still waits for the response (Handler::timeLeft;
    // infinity without a handler).
    double timeLeft() const override
    {
        return _handler != nullptr ? _handler->timeLeft() : std::numeric_limits<double>::infinity();
    }
    // How long its request has waited for its answer so far, in seconds:
    // from the moment it was written (onAvailable) until its response is
    // complete; 0 before and after.
    double unanswered() const;

    // Ends the task whatever its state (the client goes): its operation is
    // aborted, the handler hears onFailed(message), the task is gone.
    void cancel(char const* message);

    unsigned short port() const { return _port; }
    bool secure() const { return _secure; }
    unsigned long limit() const { return _limit; }
    unsigned long index() const { return _index; }
    bool keepalive() const { return _keepalive; }
    bool reuse() const { return _reuse; }
    Operation* operation() const { return _operation; }
    Browse::Handler* handler() const { return _handler; }

    // The connection's events.
    void onFailed(char const* message) override;
    void onFailedBecause(char const* message, char const* cause) override;
    void onExpired(Connection* connection) override;
    void onConnected(Connection* connection) override;
    void onAvailable(Connection* connection) override;
    void onHeader(Connection* connection, Header const& header) override;
    void onChunk(Connection* connection, unsigned long size) override;
    void onReceived(Connection* connection, char const* data, unsigned long size) override;
    void onCompleted(Connection* connection) override;
    void onError(Connection* connection, char const* message) override;
    void onErrorBecause(Connection* connection, char const* message, char const* cause) override;
    void onLost(Connection* connection) override;
    void onClosed(Connection* connection) override;
    void onAborted() override;

    // Aborts the operation (the handler hears onAborted), or takes a
    // waiting task out of its queue (the handler hears onAborted). The task
    // is gone afterwards.
    void abort() override;

private:
    // The deferred onAvailable of a taken-over connection: a timer of no
    // delay, due on the loop's next turn (an idle watcher would wait as
    // long as the loop has any other event pending).
    class Notifier : public Event::TimerHandler {
    public:
        explicit Notifier(Task* task) : _task(task) {}
        using Event::TimerHandler::onExpired;
        void onExpired() override;

    private:
        Task* _task;
    };

    // The connection taken over hears the handler's request now.
    void notify();

    // The end of the connection: the handler hears `call`, the queue
    // onDisconnected, and the task is gone.
    template <typename Call>
    void end(Call&& call);

    Event::Loop* _loop;
    Parent* _parent;
    unsigned short _port;
    bool _secure;
    bool _reuse;
    bool _keepalive = false;
    bool _ending = false;
    unsigned long _index = 0;
    unsigned long _limit;
    Operation* _operation = nullptr;
    Browse::Handler* _handler;
    Connection* _notify = nullptr;
    // When the request was written, until its response is complete.
    std::optional<std::chrono::steady_clock::time_point> _written;
    Notifier _notifier{this};
    Event::TimerWatcher _soon{&_notifier, 0.0};
};

} // namespace Quillmere::Browse
