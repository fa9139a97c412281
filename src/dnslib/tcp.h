#pragma once

#include "dnslib/loop.h"
#include "dnslib/processor.h"
#include "dnslib/query.h"
#include "dnslib/socket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

// A TCP connection to one name server, shared by the lookups that need it.
//
// Each message is framed by its 16-bit big-endian length. Sends never block:
// what the kernel does not take at once waits in an output buffer until the
// socket is writable. A query whose identifier is already outstanding on
// the connection waits until the answer to the first one arrived.
//
// The owning set destroys the connection (through onUnused) once it has
// neither subscribers nor waiting connectors. Not copyable; the loop's
// thread only.

namespace DNS {

class Tcp : public Socket, private Monitor, private Connecting {
public:
    // The owning set.
    class Handler : public Socket::Handler {
    public:
        // The connection is no longer needed and may be destroyed.
        virtual void onUnused(Tcp* tcp) = 0;

    protected:
        ~Handler() = default;
    };

    enum State { connecting = 0, failed = 1, connected = 2, lost = 3 };

    // Starts connecting to the server's name-server port. Throws
    // std::runtime_error "failed to create socket" or "failed to connect".
    Tcp(Loop* loop, Ip const& server, Handler* handler);
    ~Tcp() override;

    // Queues a connector to be told about the connection; the handle to
    // unsubscribe with, or null for a connection that failed or was lost.
    Connecting* subscribe(Connector* connector);

    // Removes every occurrence of the connector, then reset().
    void unsubscribe(Connector* connector) override;

    // Sends a query (or queues it behind an outstanding one with the same
    // identifier); the connection to subscribe to, or null when it is not
    // connected or the send failed.
    Inbound* send(Query const& query);

    // Releases the connection (onUnused) when nobody uses it any more.
    void reset() override;

    // Tells waiting connectors, delivers queued messages, and reports a lost
    // connection to its subscribers; may destroy the connection.
    size_t process(size_t max) override;

    bool active() const override;
    void onReceivedId(uint16_t id) override;

    Ip const& ip() const { return _ip; }
    State state() const { return _state; }
    // The pending socket error (SO_ERROR), or errno when it cannot be read.
    int error() const;
    // Bytes still missing of the frame being read.
    size_t expected() const;
    // Bytes waiting for the socket to take them.
    size_t pending() const { return _output.size(); }

private:
    void notify() override;
    // Appends a framed query to the output and writes what the socket takes.
    bool write(Query const& query);
    // Writes pending output; false on a broken connection.
    bool flush();
    // Watches for reading, and for writing while output is pending.
    void watch();
    void unwatch();
    // The connection broke: no more traffic, subscribers are told.
    void lose();

    Loop* _loop;
    Ip _ip;
    int _fd = -1;
    uint16_t _length = 0;
    std::vector<unsigned char> _buffer;
    size_t _transferred = 0;
    void* _watcher = nullptr;
    int _events = 0;
    State _state = connecting;
    std::set<uint16_t> _ids;
    std::multimap<uint16_t, Query> _queued;
    std::deque<Connector*> _connectors;
    std::vector<unsigned char> _output;
};

} // namespace DNS
