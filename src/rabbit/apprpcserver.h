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
// callback of its own; the callback's answer (or requeue, or deadline) goes
// back to the broker thread and is given there through the server's
// callback of that delivery. onStarted(), onStopped() and
// onError(Rpc::Server*, ...) are handed over the same way, in the order the
// server reported them. So the handler sees one thread, and the broker
// connection is served while the handler works. The handler's calls get a
// null server: the server lives on the broker thread, and a handler on the
// main loop reaches it only through tasks (toBroker()).
//
// A callback's deadline (Rpc::Callback::deadline) is watched on the broker
// thread: when it passes unanswered, the request is failed there with code
// 500 and the deadline's text a quarter of a second later, however long
// the main loop stays busy; the handler's own answer that comes after is
// dropped.
//
// A lost connection: the broker thread learns of it first (the connection's
// error) and sets a flag that the main loop reads at once, while the
// deliveries handed over before still wait for it. Those are then not
// begun: the handler never hears of them, and each gets the line
// "[<time>] request <id>: not answered: the broker connection is gone"
// (Rpc::NOTANSWERED). The callbacks the handler holds carry the flag
// (Rpc::Callback::abandoned), so work in progress can stop at once. Their
// answers are dropped without a word (the broker hands the requests to
// another consumer); the handler hears of the loss itself from run()'s end.
//
// TERM, INT and HUP stop the server gracefully (the consumer cancels its
// subscription, requeues deliveries that still arrive, and waits until every
// answer in progress has been confirmed or lost); then the connection is
// closed gracefully and run() returns 0. A repeated signal changes nothing.
// An error of the server's channel is written as "[<time>] RPC server
// error: <text>" and closes the connection; run() then returns 1.
//
// Ownership: as App::Base; the server is owned. server() is the broker
// thread's from run() on (a task handed to toBroker() may use it, and the
// main loop's thread once run() has returned). Threads: the server's
// handler (the Relay inside) and onError(AMQP::TcpConnection*, ...) and
// onDetached() run on the broker thread; onExit(), onStopped() and
// onError(Rpc::Server*, ...) on the main loop's; debug builds check each,
// and server(). Not copyable.

namespace Quillmere::Rabbit::App {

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
    // arrival with code 500 and `problem`, on the broker thread (a quarter
    // of a second after, as a callback's own deadline), however long it
    // waits for the main loop; 0 watches none (the default). A handler's
    // Callback::deadline() for the same request replaces this one.
    // REQUIRES: called before run().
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
    // The connection failed: no request waiting for the main loop is begun
    // from now on, then as App::Base.
    void onError(AMQP::TcpConnection* connection, char const* message) override;
    // Reports "RPC server error: <message>" and closes the connection.
    void onError(Rpc::Server*, char const* message) override;
    // The connection is gone: the answers still owed are dropped, then as
    // App::Base.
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
