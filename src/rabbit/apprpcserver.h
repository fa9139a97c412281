#pragma once

#include "rabbit/appbase.h"
#include "rabbit/endpoint.h"
#include "rabbit/rpcserver.h"

#include <string_view>

// A broker application that serves RPC requests: App::Base plus an
// Rpc::Server on its connection. A derived class supplies onCalled().
//
// TERM, INT and HUP stop the server gracefully (the consumer cancels its
// subscription, requeues deliveries that still arrive, and waits until every
// answer in progress has been confirmed or lost); then the connection is
// closed gracefully and run() returns 0. A repeated signal changes nothing.
// An error of the server's channel is written as "[<time>] RPC server
// error: <text>" and closes the connection; run() then returns 1.
//
// Ownership, threads: as App::Base; the server is owned. Not copyable.

namespace Quillmere::Rabbit::App {

class RpcServer : public Base, public Rpc::Server::Handler {
public:
    // The base on the main loop, then the server consuming `endpoint` (or
    // `queue`) with the prefetch count. Raise as Base and Rpc::Server do.
    RpcServer(AMQP::Address const& address, Endpoint const& endpoint, unsigned long qos);
    RpcServer(AMQP::Address const& address, Endpoint const& endpoint);
    RpcServer(AMQP::Address const& address, std::string_view const& queue, unsigned long qos);
    RpcServer(AMQP::Address const& address, std::string_view const& queue);
    ~RpcServer() override = default;

    // The RPC server (its consumer's counters, its default endpoint).
    Rpc::Server& server() { return _server; }
    Rpc::Server const& server() const { return _server; }

    using Base::onError;
    using Base::onExit;
    // A signal: the server's graceful stop; signal number and count do not
    // matter. Should the stop throw, the failure is reported and the
    // connection closed, so the process still ends.
    void onExit(int signum, unsigned long count) override;
    // The server's channel is closed after the stop: closes the connection.
    void onStopped(Rpc::Server*) override;
    // Reports "RPC server error: <message>" and closes the connection.
    void onError(Rpc::Server*, char const* message) override;

private:
    Rpc::Server _server;
};

} // namespace Quillmere::Rabbit::App
