#pragma once

// What the sockets tell the lookups that subscribed to them.
//
// Each call returns true when it finished the subscriber's lookup (its
// handler was told), which the engine counts against its budget.

namespace DNS {

class Ip;
class Response;
class Tcp;

// A subscriber of a socket: receives the answers for its identifier and
// server.
class Processor {
public:
    // A message from `server` with the subscribed identifier.
    virtual bool onReceived(Ip const& server, Response const& response) = 0;
    // The TCP connection to `server` broke with the query outstanding.
    virtual bool onLost(Ip const& server) = 0;

protected:
    ~Processor() = default;
};

// A lookup waiting for a TCP connection.
class Connector {
public:
    // The connection is up; the connector may send on it.
    virtual bool onConnected(Ip const& server, Tcp* tcp) = 0;
    // The connection could not be set up.
    virtual bool onFailure(Ip const& server) = 0;

protected:
    ~Connector() = default;
};

// A connection being set up, from the point of view of a waiting connector.
class Connecting {
public:
    virtual ~Connecting() = default;
    // The connector no longer waits.
    virtual void unsubscribe(Connector* connector) = 0;
};

} // namespace DNS
