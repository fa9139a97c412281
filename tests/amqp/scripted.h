#pragma once

#include "helpers.h"

#include "amqp/connection.h"
#include "amqp/connectionhandler.h"
#include "amqp/login.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <string>
#include <utility>
#include <vector>

// A connection over a scripted byte transport: everything the client writes
// is collected, and broker frames are fed with feed().

namespace AmqpTest {

class ScriptedHandler : public AMQP::ConnectionHandler {
public:
    void onProperties(AMQP::Connection*, const AMQP::Table& server, AMQP::Table& client) override
    {
        serverProperties = server;
        if (fixedProperties) {
            // Fixed values for every default key, so that StartOk is predictable.
            client["capabilities"] = AMQP::Table();
            client["connection_name"] = "n";
            client["copyright"] = "c";
            client["information"] = "i";
            client["platform"] = "x";
            client["product"] = "p";
            client["version"] = "v";
        }
        events.push_back("properties");
    }
    uint16_t onNegotiate(AMQP::Connection*, uint16_t interval) override
    {
        proposed = interval;
        events.push_back("negotiate");
        return heartbeat;
    }
    void onData(AMQP::Connection*, const char* buffer, size_t size) override
    {
        if (stopped) return;   // a transport that stopped writing, as after onError
        sent.append(buffer, size);
        ++writes;
    }
    void onHeartbeat(AMQP::Connection*) override { events.push_back("heartbeat"); }
    void onError(AMQP::Connection*, const char* message) override
    {
        events.push_back(std::string("error:") + message);
        stopped = stopOnError;
    }
    void onReady(AMQP::Connection*) override { events.push_back("ready"); }
    void onClosed(AMQP::Connection*) override { events.push_back("closed"); }
    void onBlocked(AMQP::Connection*, const char* reason) override { events.push_back(std::string("blocked:") + reason); }
    void onUnblocked(AMQP::Connection*) override { events.push_back("unblocked"); }

    // Returns and forgets what was written so far.
    std::string take() { return std::exchange(sent, std::string()); }

    bool fixedProperties = true;
    uint16_t heartbeat = 0;
    uint16_t proposed = 0;
    int writes = 0;
    bool stopOnError = false;
    bool stopped = false;
    AMQP::Table serverProperties;
    std::string sent;
    std::vector<std::string> events;
};

// Broker frames of the handshake.
inline std::string startFrame()
{
    return method(0, 10, 10, octet(0) + octet(9) + emptyTable + lstr("PLAIN AMQPLAIN") + lstr("en_US"));
}
inline std::string tuneFrame(uint16_t channels, uint32_t frameMax, uint16_t heartbeat)
{
    return method(0, 10, 30, be16(channels) + be32(frameMax) + be16(heartbeat));
}
inline std::string openOkFrame() { return method(0, 10, 41, sstr("")); }

// A connection that has completed the handshake; `sent` holds nothing yet.
struct Scripted {
    explicit Scripted(uint32_t frameMax = 131072)
        : connection(&handler, AMQP::Login("guest", "guest"), "/")
    {
        feed(startFrame() + tuneFrame(2047, frameMax, 0) + openOkFrame());
        handler.take();
        handler.events.clear();
    }
    // Feeds broker bytes; returns what parse() consumed.
    uint64_t feed(const std::string& bytes)
    {
        ExactBytes exact(bytes);
        return connection.parse(exact.data(), exact.size());
    }
    ScriptedHandler handler;
    AMQP::Connection connection;
};

} // namespace AmqpTest
