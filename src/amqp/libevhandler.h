#pragma once

#include "amqp/tcphandler.h"
#include "amqp/watchable.h"

#include <cstdint>
#include <ev.h>
#include <list>
#include <memory>
#include <vector>

// Runs AMQP::TcpConnection objects on a libev loop.
//
// For each connection it keeps one Wrapper: an ev_io per watched descriptor,
// which hands readiness to TcpConnection::process(), and one ev_timer that
// closes a connection that has not completed its handshake within the
// handshake limit (60 seconds unless the constructor says otherwise) from
// its first watch, by the clock read then, and, once heartbeats are
// negotiated, sends a heartbeat every max(1, interval / 2) seconds and fails
// a connection that stayed silent for 1.5 intervals with "heartbeat timed
// out". The broker's proposed interval is accepted. The timer does not keep
// the loop running by itself; watched descriptors do.
//
// A loop that is kept busy by long work cannot run the timer: beat(),
// called by that work as it goes, sends each connection's heartbeat when
// one is due (only sends: it neither reads nor dispatches, so it is safe in
// the middle of any callback on the loop's thread). A timer that finds the
// peer silent for 1.5 intervals first looks whether the peer's bytes wait
// unread on the socket (a busy loop did not read them): then the peer was
// not silent, and the connection lives on.
//
// A connection whose transport is ending (after an error, the broker's
// close or a graceful close) gets closeLimit seconds for the peer to close
// its side, with or without heartbeats; then it is dropped with fail(). So
// onDetached() comes within a bounded time after every end, also when the
// peer stays silent or keeps sending.
//
// Failures follow the loop's policy (event/failure.h): an exception from a
// callback that a watcher or the timer runs (the handler's own callbacks
// included) is caught here, reported through the failure hook as "AMQP
// connection failed: <text>", and the connection is failed with the text,
// so its handler hears onError(text), onLost() and onDetached().
//
// A wrapper goes away with its connection's onDetached(), when its connection
// asks to watch nothing any more, or when it notices that its connection no
// longer exists; a request to stop watching for a connection without a
// wrapper creates none. So no timer outlives its connection.
//
// Memory: the loop is not owned and must outlive the handler. Derive from
// this class to receive the other callbacks (call LibEvHandler::onDetached()
// from an override). Thread safety: the loop's thread only. Not copyable.

namespace AMQP {

class LibEvHandler : public TcpHandler {
public:
    // Default seconds a connection may take to complete its handshake,
    // counted from when the handler first watches it.
    static constexpr double handshakeLimit = 60.0;
    // Default seconds an ending connection waits for the peer to close.
    static constexpr double defaultCloseLimit = 5.0;

    // REQUIRES: closeLimit > 0, handshake > 0.
    explicit LibEvHandler(struct ev_loop* loop, int priority = 0, double closeLimit = defaultCloseLimit,
                          double handshake = handshakeLimit)
        : _loop(loop), _priority(priority), _closeLimit(closeLimit), _handshake(handshake)
    {
    }
    LibEvHandler(const LibEvHandler&) = delete;
    LibEvHandler& operator=(const LibEvHandler&) = delete;
    ~LibEvHandler() override;

    void monitor(TcpConnection* connection, int fd, int events) override;
    uint16_t onNegotiate(TcpConnection* connection, uint16_t interval) override;
    void onDetached(TcpConnection* connection) override;

    // Sends the heartbeat of every connection whose heartbeat is due (see
    // above); never reads, never throws.
    void beat() noexcept;

    // The two libev callbacks' targets.
    class Watchable {
    public:
        virtual void onActive(int fd, int events) = 0;
        virtual void onExpired() = 0;

    protected:
        ~Watchable() = default;
    };

    // One ev_io, started on construction and stopped on destruction.
    class Watcher {
    public:
        Watcher(struct ev_loop* loop, Watchable* target, int fd, int events, int priority);
        Watcher(const Watcher&) = delete;
        Watcher& operator=(const Watcher&) = delete;
        virtual ~Watcher();

        int fd() const { return _io.fd; }
        void events(int events);
        static void callback(struct ev_loop* loop, ev_io* io, int revents);

    private:
        struct ev_loop* _loop;
        ev_io _io;
    };

    // Everything kept for one connection. It is an AMQP::Watchable, since
    // the connection's callbacks may remove it while it calls out.
    class Wrapper : public Watchable, public ::AMQP::Watchable {
    public:
        Wrapper(LibEvHandler* owner, TcpConnection* connection);
        Wrapper(const Wrapper&) = delete;
        Wrapper& operator=(const Wrapper&) = delete;
        virtual ~Wrapper();

        TcpConnection* connection() const { return _connection; }
        bool empty() const { return _watchers.empty(); }
        void watch(int fd, int events);
        void start(uint16_t interval);
        void onActive(int fd, int events) override;
        void onExpired() override;
        // Sends the heartbeat when it is due by the clock; never throws.
        void beat() noexcept;
        static void callback(struct ev_loop* loop, ev_timer* timer, int revents);

    private:
        bool running() const { return _next > 0 || _expire > 0 || _closeBy > 0; }
        void schedule(ev_tstamp now);
        void halt();
        // Starts the close limit once the connection's transport is ending.
        void watchEnd();

        LibEvHandler* _owner;
        TcpConnection* _connection;
        Monitor _alive;
        struct ev_loop* _loop;
        ev_timer _timer;
        std::vector<std::unique_ptr<Watcher>> _watchers;
        ev_tstamp _next = 0;
        ev_tstamp _expire = 0;
        ev_tstamp _closeBy = 0;
        uint16_t _interval = 0;
    };

private:
    Wrapper* find(TcpConnection* connection);
    Wrapper* findOrCreate(TcpConnection* connection);
    void remove(Wrapper* wrapper);

    struct ev_loop* _loop;
    std::list<std::unique_ptr<Wrapper>> _wrappers;
    int _priority;
    double _closeLimit;
    double _handshake;
};

} // namespace AMQP
