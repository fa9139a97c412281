#pragma once

#include "browse/handler.h"

#include <cstddef>
#include <deque>

// Idle keeps the kept-alive connections of one host that no request waits
// for (the parked connections of a Queue), as their handler, oldest first,
// each with the keep time as its time-out. A parked connection that
// expires, delivers anything, errs, is lost or closes is dropped from the
// set; when the set runs empty its owner hears onEmpty.
//
// Ownership: the queue owns the set; the connections own themselves. The
// destructor forgets and closes every parked connection. Thread safety: the
// loop's thread only. Not copyable.

namespace Quillmere::Browse {

class Task;

class Idle : public Browse::Handler {
public:
    // What owns the set.
    class Handler {
    public:
        // The set ran empty.
        virtual void onEmpty(Idle* idle) = 0;

    protected:
        ~Handler() = default;
    };

    // A set that keeps connections `keep` seconds (0: none is parked).
    Idle(double keep, Handler* handler) : _keep(keep), _handler(handler) {}
    Idle(Idle const&) = delete;
    Idle& operator=(Idle const&) = delete;
    ~Idle();

    // Parks a connection: the set becomes its handler and its time-out the
    // keep time. False when the connection refuses (it is not usable).
    bool park(Connection* connection);

    // Takes the oldest parked connection that `task` matches out of the set
    // (its handler is still the set until the task takes it over); null
    // when there is none. Never reports onEmpty.
    Connection* take(Task const& task);

    // Drops a connection from the set, forgets it and closes it; onEmpty
    // when the set is then empty. A connection not in the set changes
    // nothing.
    void remove(Connection* connection);

    // Forgets and closes every parked connection; no onEmpty.
    void clear();

    bool empty() const { return _connections.empty(); }
    size_t size() const { return _connections.size(); }
    double keep() const { return _keep; }

    // A parked connection's events.
    void onFailed(char const* message) override;
    void onExpired(Connection* connection) override;
    void onAvailable(Connection* connection) override;
    void onHeader(Connection* connection, Header const& header) override;
    void onReceived(Connection* connection, char const* data, unsigned long size) override;
    void onCompleted(Connection* connection) override;
    void onError(Connection* connection, char const* message) override;
    void onLost(Connection* connection) override;
    void onClosed(Connection* connection) override;

private:
    // Takes the connection out of the list; whether it was there.
    bool erase(Connection* connection);

    std::deque<Connection*> _connections;
    double _keep;
    Handler* _handler;
};

} // namespace Quillmere::Browse
