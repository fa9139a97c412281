#pragma once

#include "browse/idle.h"
#include "browse/task.h"
#include "dns/hostname.h"
#include "dnslib/handler.h"
#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

// Queue is the download client's record of one remote host (Context): it
// looks the host up (A, then AAAA), keeps its addresses in the order they
// became known, holds the requests (Task) that wait for a connection,
// limits the connections to the host, fails an attempt over to the next
// address (a request that runs out of addresses fails with the text and
// cause of its last attempt), and hands a connection that a finished request left open
// straight to the next waiting request that matches it (same TLS flag and
// port; the queue is the host).
//
// States: resolving (lookups running) -> ready (addresses known) or failed
// (no address: every waiting request fails with "IP lookup error"). A
// request for an IP literal makes a queue that is ready at once. While
// resolving, requests wait; when ready, each connects to the first address
// while fewer than its limit of requests hold a connection, and waits
// otherwise.
//
// The limit holds whatever ends: the place of a connection that ended
// (answered and closed, failed, timed out, lost, aborted) goes to the next
// waiting request on the loop's next turn, once that connection is gone,
// so the host never sees more connections than the limit; an attempt that
// fails over to the next address waits for its turn the same way, ahead of
// the others. Requests wait in the order they came, but for those whose
// handler defers them (Handler::deferred: their caller needs them later),
// which wait behind all others and get a place only where none other
// waits, in the order they came among themselves. A waiting request whose
// handler no longer wants it (Handler::wanted: say its caller's own request
// has ended, and the caller has yet to abort it) is never given a
// connection: it leaves the queue the next time the queue looks for a
// request to start, and its handler hears onFailed("operation cancelled");
// a kept connection passes it over.
//
// Nor is a waiting request whose handler waits less time for the response
// (Handler::timeLeft) than the host has shown it takes to answer: as long
// as the host took for its last answer (from the request written to the
// response complete), or, before its first answer, as long as the requests
// under way have waited for theirs so far. Such a request keeps its turn,
// and the next one whose handler has the time goes ahead of it (a kept
// connection passes it over, too); it goes once the host has answered as
// fast as it needs, or leaves when it is no longer wanted. So a place stays
// free only while no request that waits can be answered in time. What a
// queue has seen of its host goes when the queue does (when it holds
// nothing, below).
//
// Kept-alive connections that no request waits for are parked (Idle) for
// the client's idle time, at most the per-host limit of them, and serve
// the next request that matches them (also through the same proxy route).
// Only requests that may be repeated take them: when the server closed
// such a connection just as the request went out, the request is sent
// again on a new connection. Nothing is parked while requests wait for a
// place under the client's global limit.
//
// A queue discards itself when it holds nothing (no task, no parked
// connection, no lookup), at the end of the outermost call into it, so a
// request made from inside a report never finds it gone. A failed queue is
// never given new requests; the context makes a new one, with a new lookup.
// Nor is a stale one: a queue that holds nothing but parked connections
// once its addresses have outlived their time-to-live is retired (its
// parked connections go) and the host looked up afresh.
//
// Closing (the client goes): the queue starts nothing more and waits to be
// shut down by the context, which ends every request with a text, cancels
// the lookups and closes the parked connections.
//
// Ownership: the context owns its queues; a queue owns its waiting tasks
// and its idle set, and deletes itself when empty (unless closing). Tasks
// with an operation own themselves and tell the queue when they go.
// Thread safety: the loop's thread only. Not copyable.

namespace DNS {
class Context;
class Operation;
class Response;
} // namespace DNS

namespace Quillmere::Browse {

class Context;

class Queue : public DNS::Handler,
              public Idle::Handler,
              public Task::Parent,
              public Event::IdleHandler {
public:
    // A queue of `context` for `hostname` (the key), with the context's
    // idle keep time and connect time-out. Neither resolving nor ready yet:
    // resolve() or address() follows.
    Queue(Context* context, Dns::Hostname hostname, double keep, double timeout);
    Queue(Queue const&) = delete;
    Queue& operator=(Queue const&) = delete;

    // Leaves the context's list (unless closing); closes parked connections.
    ~Queue() override;

    // Starts the A and the AAAA lookup of the host on `resolver`. A lookup
    // that cannot start counts as failed from the loop's next idle turn.
    void resolve(DNS::Context& resolver);

    // Adds a known address (an IP literal: the queue is ready, and its
    // address never needs a lookup).
    void address(DNS::Ip const& ip);

    // A request for `port`, TLS when `secure`, under the per-host `limit`:
    // the new task (waiting, connecting, or on a parked connection whose
    // handler hears onAvailable from the loop). `reuse`: whether the request
    // may go on a kept-alive connection (see Task). Null when the queue
    // takes no requests (failed, retired or closing).
    Task* add(unsigned short port, bool secure, unsigned long limit, Browse::Handler* handler, bool reuse = true);

    // Ends the waiting tasks that are no longer wanted, then starts those
    // whose handlers have the time, oldest first (those deferred after the
    // others), while the limit allows.
    void proceed();

    // Whether the queue can take requests: not closing or retired, lookups
    // running or an address known.
    bool open() const { return !_closing && !_retired && (_lookups > 0 || !_addresses.empty()); }

    // Whether the queue holds nothing but parked connections and its
    // addresses have outlived the time-to-live of the answers they came in
    // (an IP literal's never does): a new request should look the host up
    // again rather than trust them.
    bool stale() const;

    // Takes no requests any more: the parked connections go, and the queue
    // discards itself once its tasks are done (it may be gone on return).
    void retire();

    // Drops the oldest parked connection, to free its place under the
    // client's limit; false when none is parked. The queue may be gone on
    // return.
    bool evict();

    // The client goes: nothing new starts, the queue does not discard
    // itself.
    void close() { _closing = true; }

    // Ends everything (after close()): lookups cancelled, every task ended
    // with onFailed(message) to its handler, parked connections closed.
    void shutdown(char const* message);

    Dns::Hostname const& hostname() const { return _hostname; }
    std::vector<DNS::Ip> const& addresses() const { return _addresses; }
    uint64_t busy() const { return _busy; }
    uint64_t waiting() const { return _waiting.size(); }
    size_t parked() const { return _idle.size(); }
    // When the oldest parked connection was parked (loop time). REQUIRES:
    // parked() is not 0.
    double parkedSince() const { return _idle.oldest(); }
    uint64_t lookups() const { return _lookups; }

    // The ends of the lookups.
    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override;
    void onFailure(DNS::Operation const* operation, int rcode) override;

    // Lookups that could not start, counted as failed.
    void onIdle() override;

    // The idle set ran empty.
    void onEmpty(Idle* idle) override;

    // The tasks' reports.
    void onAborted(Task* task, unsigned long index) override;
    void onFailed(Task* task, unsigned long index, char const* message, char const* cause) override;
    bool onReusable(Task* task, Connection* connection) override;
    void onDisconnected(Task* task) override;
    bool onStale(Task* task) override;
    void onAnswered(Task* task, double seconds) override;
    void onGone(Task* task) override;

private:
    // Keeps the queue from discarding itself until the outermost call into
    // it returns.
    class Hold;

    // Calls proceed() on the loop's next turn: a timer of no delay, so that
    // a connection that made room is gone before the next one is made, and
    // nothing is started or failed from inside the call that made room.
    class Later : public Event::TimerHandler {
    public:
        explicit Later(Queue* queue) : _queue(queue) {}
        using Event::TimerHandler::onExpired;
        void onExpired() override { _queue->proceed(); }

    private:
        Queue* _queue;
    };

    // Lets waiting tasks proceed on the loop's next turn.
    void later();

    // Gives `task` the oldest parked connection that serves it; false
    // when none does.
    bool take(Task* task);
    // How long, in seconds, the host has shown it takes to answer: its last
    // answer (Parent::onAnswered), or before any, the longest that a
    // request under way has waited for its answer so far (0 for none).
    double needed() const;
    // Whether the caller of `task` waits at least `needed` seconds more.
    static bool inTime(Task const& task, double needed) { return task.timeLeft() >= needed; }
    // The waiting task that gets the next place: the first that is not
    // deferred, else the first deferred, of those whose callers wait at
    // least `needed` seconds more; end() when none does.
    std::deque<Task*>::iterator next(double needed);
    // Connects a task to the address at `index`; throws what connecting
    // throws (memory).
    void connect(Task* task, unsigned long index);
    // The same from inside the loop's callbacks: a failure fails the task.
    void start(Task* task, unsigned long index);
    // Reads the addresses of an answer.
    void read(DNS::Response const& response);
    // A lookup ended: with none left, go on or fail the waiting tasks.
    void lookupEnded();
    // Takes a task out of the waiting tasks; whether it was there.
    bool unwait(Task* task);
    // Forgets a lookup handle; whether it was one of this queue's.
    bool forget(DNS::Operation const* operation);
    // Discards the queue when it holds nothing and no call is running.
    void settle();

    Context* _context;
    Dns::Hostname _hostname;
    std::vector<DNS::Ip> _addresses;
    std::deque<Task*> _waiting;
    uint64_t _busy = 0;
    Idle _idle;
    double _timeout;
    uint64_t _lookups = 0;
    // Until when (loop time) the addresses may be trusted without a new
    // lookup: the smallest time-to-live of the address records read.
    double _fresh = 0.0;
    uint32_t _ttl = UINT32_MAX;
    // How long the host took to answer the last request it answered,
    // seconds; below 0 before its first answer.
    double _answered = -1.0;
    std::vector<DNS::Operation*> _handles;
    uint64_t _unstarted = 0;
    std::unique_ptr<Event::IdleWatcher> _deferred;
    Later _later{this};
    Event::TimerWatcher _turn{&_later, 0.0};
    std::unordered_set<Task*> _tasks;
    unsigned _holds = 0;
    bool _closing = false;
    bool _retired = false;
};

} // namespace Quillmere::Browse
