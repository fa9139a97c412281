#pragma once

#include "rabbit/appbase.h"
#include "rabbit/endpoint.h"
#include "rabbit/rpcserver.h"

#include <memory>
#include <string>
#include <string_view>

// A broker application that serves RPC requests: App::Base plus an
// Rpc::Server on its connection. A derived class supplies onCalled().
//
// Threads: the server lives on the broker thread with the connection, and
// the application's handler on the main loop's thread: every request is
// copied (its properties and body, and when it arrived: Rpc::Callback::
// arrival) and handed to the main loop, where onCalled() receives it with a
// callback of its own, whose App::Call (rabbit/appcall.h: Call::of()) does
// what only such a handler can (the request's flag, holding and beginning
// its work, its body, a deadline of its own); the callback's answer (or
// requeue, or deadline) goes back to the broker thread. onStarted(), onStopped() and
// onError(Rpc::Server*, ...) are handed over the same way, in the order the
// server reported them. So the handler sees one thread, and the broker
// connection is served while the handler works. The handler's calls get a
// null server: the server lives on the broker thread, and a handler on the
// main loop reaches it only through tasks (toBroker()).
//
// A request ends in one place, on the broker thread, whatever ends it, and
// only once: that end gives the answer or gives the request back, and
// writes the request's line; whatever comes for a request after its end is
// dropped. The ways a request ends:
//   - the handler answers: the answer is published through the server's
//     callback of the delivery (acked once the broker confirms it, see
//     rpccallback.h) and its note is the line; an answer that comes when
//     the request's deadline has passed ends it as the deadline does;
//   - the handler gives it back (Rpc::Callback::requeue; so does a stop for
//     what the handler has not begun): rejected with requeue, no line;
//   - its work has not begun within half of its time (with deadlines(): it
//     still waits for the main loop, or the handler holds it, Call::hold):
//     handed on (Rpc::Callback::handOn), unread and without a line: a copy
//     that carries the time of its first delivery (FIRSTDELIVERYHEADER)
//     goes back to the queue, so that a consumer with the time for it
//     (another daemon on the queue) builds it within what is left of its
//     time. The main loop's work for it ends at once, but the request stays
//     in hand, at the stage of its copy on its way, until the broker has
//     answered the copy; meanwhile nothing but the copy's fate or the end
//     of the right to answer ends it. Confirmed, the copy ends the request
//     (its delivery acknowledged, counted as given back). Refused (a queue
//     at its length limit that rejects publishes), the copy leaves the
//     request in hand, under the same number, unanswered (the server's
//     callback takes an answer again): it goes to the main loop anew, as
//     work of its own (what its first work there still says is dropped),
//     keeps its first delivery's time and deadline, and ends in one of the
//     other ways here. A request is handed on once at the most: one that
//     carries the header is held until its work begins or its deadline
//     passes;
//   - its deadline passes, watched on the broker thread however long the
//     main loop stays busy: failed with code 500 and the deadline's
//     problem, which is the line. Every request's deadline counts from its
//     first delivery to any consumer of the queue (deadlines()): from this
//     delivery's arrival, or from the time its copy carries when it was
//     handed on before (a time after this delivery counts as this
//     delivery, so a sender cannot lengthen a request's time); one whose
//     time has gone when it comes is answered so at once and never handed
//     to the main loop. The handler may set another (Call::deadline);
//   - the handler throws std::runtime_error from onCalled(): failed with
//     code 500 and the text, and the line "[ <time>] invalid RPC call:
//     <text> (request <id>)";
//   - the daemon's right to answer ends: the connection is lost, the
//     server's channel fails, or the broker cancels its subscription (its
//     queue deleted): not answered, the broker takes the request back, and
//     the line "request <id>: not answered: the broker connection is gone"
//     (Rpc::NOTANSWERED).
// Handing on, the deadline and the end of the right to answer set the
// request's flag (Call::abandoned) at once and tell the handler's thread
// (Call::whenAbandoned): a request still waiting for the main loop is never
// handed to the handler, and the handler's work for one in hand stops at its
// next look at the flag. Its deadline goes with it (Call::due), so that the
// handler's thread sees by the clock a request whose deadline has passed
// before its alarm has had its turn here (the alarms of requests whose
// deadlines passed together end them one after another, never before
// their time).
//
// TERM, INT and HUP stop the server gracefully (the consumer cancels its
// subscription, requeues deliveries that still arrive, and waits until every
// answer in progress has been confirmed or lost); then the connection is
// closed gracefully and run() returns 0. A repeated signal changes nothing.
// An error of the server's channel (a subscription that the broker cancels
// included) is written as "[<time>] RPC server error: <text>" on the broker
// thread as it comes, ends the requests in hand as above and closes the
// connection; run() then returns 1. A lost connection is written by
// App::Base and ends the requests in hand the same way.
//
// Ownership: as App::Base; the server is owned. server() is the broker
// thread's from run() on (a task handed to toBroker() may use it, and the
// main loop's thread once run() has returned); the server is bound to the
// broker loop (Rpc::Server::bindTo), so debug builds check that too.
// Threads: the server's handler (the Relay inside) and
// onError(AMQP::TcpConnection*, ...) and onDetached() run on the broker
// thread; onExit(), onStopped() and onError(Rpc::Server*, ...) on the main
// loop's; debug builds check each, and server(). Not copyable.

namespace Quillmere::Rabbit::App {

// The header in which the copy of a request handed on carries the time of
// the request's first delivery: milliseconds since 1970 (UTC) as a signed
// 64-bit integer. The daemons of one queue read it with their own clocks,
// which should agree (NTP).
inline constexpr char const* FIRSTDELIVERYHEADER = "x-rpc-first-delivery";

class RpcServer : public Base, public Rpc::Server::Handler {
public:
    // The base on the main loop, then the server consuming `endpoint` (or
    // `queue`) with the prefetch count. Raise as Base and Rpc::Server do.
    RpcServer(AMQP::Address const& address, Endpoint const& endpoint, unsigned long qos);
    RpcServer(AMQP::Address const& address, Endpoint const& endpoint);
    RpcServer(AMQP::Address const& address, std::string_view const& queue, unsigned long qos);
    RpcServer(AMQP::Address const& address, std::string_view const& queue);
    ~RpcServer() override;

    // Fails every request that is not answered within `seconds` of its
    // first delivery with code 500 and `problem`, on the broker thread,
    // however long it waits for the main loop (see above); 0 watches none
    // (the default). A handler's Call::deadline() for the same request
    // replaces this one. REQUIRES: called before run() (debug builds check
    // it).
    void deadlines(unsigned seconds, std::string problem);

    // The RPC server (its consumer's counters, its default endpoint).
    Rpc::Server& server()
    {
        EVENT_ON_LOOP_THREAD(brokerLoop());
        return _server;
    }
    Rpc::Server const& server() const
    {
        EVENT_ON_LOOP_THREAD(brokerLoop());
        return _server;
    }

    using Base::onError;
    using Base::onExit;
    // A signal: the server's graceful stop; signal number and count do not
    // matter. Should the stop throw, the failure is reported and the
    // connection closed, so the process still ends.
    void onExit(int signum, unsigned long count) override;
    // The server's channel is closed after the stop: closes the connection.
    void onStopped(Rpc::Server*) override;
    // The connection failed: as App::Base, then every request in hand ends
    // unanswered (see above).
    void onError(AMQP::TcpConnection* connection, char const* message) override;
    // The server's channel failed: the broker thread has written it, ended
    // the requests in hand and closed the connection already (see above);
    // nothing more by default.
    void onError(Rpc::Server*, char const* message) override;
    // The connection is gone: a request still in hand ends unanswered, then
    // as App::Base.
    void onDetached(AMQP::TcpConnection* connection) override;

protected:
    // Runs on the broker thread when a request of `size` bytes is on its
    // way, before its body is read: the place to act on what the broker
    // sends at once (the consumer's prefetch, say). False gives it back to
    // the queue unread (see Consumer::Handler::onAnnounced). Taken by
    // default; must not throw.
    virtual bool onAnnounced(uint64_t size)
    {
        (void)size;
        return true;
    }
    // Runs on the broker thread whenever the consumer may take one more
    // request (see Consumer::Handler::onRoom): whether there is room for
    // it. True by default; must not throw.
    virtual bool onRoom() { return true; }
    // Runs on the broker thread when a request has arrived whole, before it
    // is handed to the main loop: what it will hold while it is in hand
    // (its weight, for the derived class's own count), which onEnded() gets
    // back once it has ended, however it ends. 0 by default; must not
    // throw.
    virtual uint64_t onArrived(AMQP::Message const& request)
    {
        (void)request;
        return 0;
    }
    // Runs on the broker thread when a request that arrived with `weight`
    // has ended. Nothing by default; must not throw.
    virtual void onEnded(uint64_t weight) { (void)weight; }
    // Runs on the broker thread as a request that arrived with `weight` is
    // handed to the main loop: whether it goes there ahead of the requests
    // waiting for the loop that do not (a short request need not wait
    // behind the work of long ones). False by default; must not throw.
    virtual bool goesFirst(uint64_t weight)
    {
        (void)weight;
        return false;
    }

private:
    // The server's handler on the broker thread (defined in the .cpp).
    class Relay;

    std::unique_ptr<Relay> _relay;
    Rpc::Server _server;
    // A signal asked for the stop; on the main loop's thread. Requests
    // handed over after it are given back unread.
    bool _stopping = false;
};

} // namespace Quillmere::Rabbit::App
