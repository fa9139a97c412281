#pragma once

#include "browse/handler.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <cstddef>
#include <deque>

// Idle keeps the kept-alive connections of one host that no request waits
// for (the parked connections of a Queue), as their handler, oldest first,
// each for at most the keep time. A parked connection that expires, or
// that turns out to be closed, broken or talking when a request wants it,
// is dropped from the set; when the set runs empty its owner hears onEmpty.
//
// Parked connections rest: their sockets are not watched and their own
// time-outs are off, and the one timer that ends their keep time does not
// keep the loop alive. So a loop that has nothing to do but keep parked
// connections returns from its run, as it would without them; they are
// closed when their owner goes (the client's end). Whether the server
// closed a parked connection meanwhile is looked at when the connection is
// taken: one that the server closed, or that has bytes waiting, is not
// handed out (take drops it and looks further).
//
// Dropping a parked connection closes it at once (it carries no request,
// so there is nothing to send or wait for) and destroys it.
//
// Ownership: the queue owns the set; the connections own themselves, and
// the set drops them. The destructor drops every parked connection. The
// loop must outlive the set. Thread safety: the loop's thread only. Not
// copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Browse {

class HttpConnection;
class Task;
class Via;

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

    // A set on `loop` that keeps connections `keep` seconds (0: none is
    // parked).
    Idle(Event::Loop* loop, double keep, Handler* handler);
    Idle(Idle const&) = delete;
    Idle& operator=(Idle const&) = delete;
    ~Idle();

    // Parks a connection: the set becomes its handler and it rests for the
    // keep time. With `most` connections parked already, the oldest goes
    // first. False when the connection refuses (it is not usable, or not a
    // connection of the client).
    bool park(Connection* connection, size_t most);

    // Takes the oldest parked connection that `task` matches and that was
    // made through the route `via` gives now (null: direct) out of the set,
    // awake again (its handler is still the set until the task takes it
    // over); null when there is none. Matching connections that the server
    // closed meanwhile are dropped on the way. Never reports onEmpty.
    Connection* take(Task const& task, Via const* via);

    // Drops a connection from the set, forgets it and closes it; onEmpty
    // when the set is then empty. A connection not in the set changes
    // nothing.
    void remove(Connection* connection);

    // Drops the oldest parked connection (to free its place under the
    // client's limit); false when none is parked. onEmpty when the set is
    // then empty.
    bool evict();

    // Drops every parked connection; no onEmpty.
    void clear();

    bool empty() const { return _connections.empty(); }
    size_t size() const { return _connections.size(); }
    double keep() const { return _keep; }

    // When the oldest parked connection was parked (loop time). REQUIRES:
    // not empty.
    double oldest() const { return _connections.front().since; }

    // A parked connection's events (it rests, so as a rule none comes).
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
    struct Parked {
        HttpConnection* connection;
        double since;
    };

    // The keep-time timer's handler.
    class Sweeper : public Event::TimerHandler {
    public:
        explicit Sweeper(Idle* idle) : _idle(idle) {}
        using Event::TimerHandler::onExpired;
        void onExpired() override;

    private:
        Idle* _idle;
    };

    // Takes the connection out of the list; whether it was there.
    bool erase(Connection* connection);
    // Closes and destroys a connection that left the list.
    static void drop(HttpConnection* connection);
    // Drops the connections whose keep time has passed.
    void sweep();
    // Starts the timer for the oldest connection's end, or stops it when
    // none is parked.
    void arm();
    void disarm();
    // onEmpty when the list is empty.
    void emptied();

    std::deque<Parked> _connections;
    Event::Loop* _loop;
    double _keep;
    Handler* _handler;
    Sweeper _sweeper;
    Event::TimerWatcher _timer;
};

} // namespace Quillmere::Browse
