#include "rabbit/apprpcserver.h"

#include <exception>
#include <string>

namespace Quillmere::Rabbit::App {

RpcServer::RpcServer(AMQP::Address const& address, Endpoint const& endpoint, unsigned long qos)
    : Base(address), _server(connection(), endpoint, qos, this)
{
}

RpcServer::RpcServer(AMQP::Address const& address, Endpoint const& endpoint)
    : Base(address), _server(connection(), endpoint, this)
{
}

RpcServer::RpcServer(AMQP::Address const& address, std::string_view const& queue, unsigned long qos)
    : Base(address), _server(connection(), queue, qos, this)
{
}

RpcServer::RpcServer(AMQP::Address const& address, std::string_view const& queue)
    : Base(address), _server(connection(), queue, this)
{
}

void RpcServer::onExit(int, unsigned long)
{
    try {
        _server.stop();
    } catch (std::exception const& error) {
        // Called from the signal watcher: the service must still end.
        fail();
        onError(std::string("stopping the RPC server failed: ").append(error.what()).c_str());
        connection()->close(false);
    }
}

void RpcServer::onStopped(Rpc::Server*) { connection()->close(false); }

void RpcServer::onError(Rpc::Server*, char const* message)
{
    fail();
    onError(std::string("RPC server error: ").append(message != nullptr ? message : "").c_str());
    connection()->close(false);
}

} // namespace Quillmere::Rabbit::App
