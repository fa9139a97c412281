#pragma once

#include "amqp/libevhandler.h"
#include "amqp/tcpconnection.h"

#include <ev.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs TcpConnections on a private libev loop against the local broker and
// records what the handler is told.

namespace AmqpTest {

class Recorder : public AMQP::LibEvHandler {
public:
    explicit Recorder(struct ev_loop* loop, double closeLimit = AMQP::LibEvHandler::defaultCloseLimit,
                      double handshake = AMQP::LibEvHandler::handshakeLimit)
        : AMQP::LibEvHandler(loop, 0, closeLimit, handshake)
    {
    }

    void onConnected(AMQP::TcpConnection*) override { events.push_back("connected"); }
    bool onSecuring(AMQP::TcpConnection* connection, AMQP::SSL* ssl) override
    {
        return securing ? securing(connection, ssl) : true;
    }
    bool onSecured(AMQP::TcpConnection* connection, const AMQP::SSL* ssl) override
    {
        return secured ? secured(connection, ssl) : true;
    }
    uint16_t onNegotiate(AMQP::TcpConnection* connection, uint16_t interval) override
    {
        proposed = interval;
        return AMQP::LibEvHandler::onNegotiate(connection, interval);
    }
    void onReady(AMQP::TcpConnection* connection) override
    {
        events.push_back("ready");
        if (ready) ready(connection);
    }
    void onError(AMQP::TcpConnection* connection, const char* message) override
    {
        events.push_back(std::string("error:") + message);
        if (error) error(connection);
    }
    void onClosed(AMQP::TcpConnection*) override { events.push_back("closed"); }
    void onLost(AMQP::TcpConnection* connection) override
    {
        events.push_back("lost");
        if (lost) lost(connection);
    }
    void onDetached(AMQP::TcpConnection* connection) override
    {
        events.push_back("detached");
        AMQP::LibEvHandler::onDetached(connection);
    }

    std::function<bool(AMQP::TcpConnection*, AMQP::SSL*)> securing;
    std::function<bool(AMQP::TcpConnection*, const AMQP::SSL*)> secured;
    std::function<void(AMQP::TcpConnection*)> ready;
    std::function<void(AMQP::TcpConnection*)> error;
    std::function<void(AMQP::TcpConnection*)> lost;
    std::vector<std::string> events;
    int proposed = -1;
};

// A private loop with a safety timer that ends a test that would hang; the
// timer does not keep the loop running by itself.
class Loop {
public:
    Loop();
    ~Loop();
    // Runs until nothing is watched any more. False when the safety timer fired.
    bool run();
    struct ev_loop* get() const { return _loop; }

private:
    static void expired(struct ev_loop* loop, ev_timer* timer, int);
    struct ev_loop* _loop;
    ev_timer _guard;
    bool _expired = false;
};

// The address of the local broker with the given credentials.
std::string brokerAddress(const std::string& login = "guest:guest");

// The CA that signed the local broker's TLS certificate (scripts/broker
// makes it; GLIMMERANT_BROKER_TLS names its folder).
std::string brokerCaFile();
// The local broker's TLS listener as `host` (its certificate names
// "localhost" only), trusting `caFile` when not empty.
std::string tlsBrokerAddress(const std::string& host = "localhost", const std::string& caFile = brokerCaFile());

// What the service does before its first secure connection: hands the
// process's libssl to the AMQP library. Also ignores SIGPIPE, as the
// service does (libssl writes with write()).
void enableTls();

} // namespace AmqpTest
