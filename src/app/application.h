#pragma once

#include "app/admission.h"
#include "app/measurers.h"
#include "app/operation.h"
#include "app/options.h"
#include "app/queuelength.h"
#include "browse/context.h"
#include "dns/resolver.h"
#include "httpd/handler.h"
#include "httpd/server.h"
#include "rabbit/apprpcserver.h"
#include "responsive/downloader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The one service object of the process: at once the broker-side RPC
// server (every request becomes an Operation, or is answered at once) and
// the handler of a small HTTP server whose every GET answers with the
// metrics page. It owns the metrics server, the DNS resolver, the download
// client and the resource downloader for the life of the process; the
// broker connection and the RPC server are its base's (App::RpcServer).
//
// Made from the program's options, in this order: the broker connection
// (rabbitmq-address) with a consumer on rabbitmq-input and the prefetch
// count rabbitmq-qos; the metrics server (room for 50 connections); the
// resolver (/etc/resolv.conf); the download client bound to 0.0.0.0; the
// downloader; the download connections' time-out (download-timeout); the
// default reply route (rabbitmq-output); the deny and
// allow lists (download-blacklist, download-whitelist), which are also
// installed as the lists of every blocking download the process makes
// from then on (Browse::BlockingFile::policy); the user-agent
// header (download-useragent); the proxy (download-proxy); the document
// engine's service addresses (icons-address, thumbnails-address, checked by
// Options), put in force for every document the process reads from then on;
// last the listening socket (www-ip, www-port). A failure throws
// std::runtime_error: the address parser's, the list parser's,
// "download-useragent must not hold a line break", "failed to look up the
// download proxy <host>", or "failed to open webserver".
//
// Threads: the broker connection, the RPC server's consumer and answers,
// and the metrics server run on the broker thread (App::Base), so that
// they are served however long a build keeps the main loop busy; every
// request is handed to the main loop's thread, where it is parsed, built
// and answered (onCalled), with the resolver and the downloads. The metrics
// page reads the consumer's counters on the broker thread, where they are
// kept. Admission by memory (below) has a half on each thread
// (Admission::Broker, Admission::Main).
//
// What requests may cost: each request is an Operation within the
// daemon's limits (Toolbox::Limits::standard()), with the largest answer
// (answer-limit) from the options. Its deadline (request-timeout) counts
// from its first delivery to any daemon of the queue (time spent waiting
// for the main loop or for memory, and parsing the body, count; a request
// handed on keeps it) and is watched on the broker thread alone
// (App::RpcServer::deadlines): the request ends there with the deadline's
// problem, and its build stops at its next look at its budget.
//
// Memory (Admission): what each request holds is counted as it is made, to
// an account of its own (toolbox/memory.h) opened when it begins, current
// around its parse and every piece of its work, loads included; what
// outlives requests is the process's. memory-limit bounds the whole count: a
// build that passes its estimate (Admission::weigh, one linear pass over
// the body on the broker thread) takes more only while the whole count stays
// below the limit, and otherwise stops at its next look at its budget; one
// stopped only because others held the rest is built again, and answered
// once: in the order they stopped, each as soon as what it counted fits
// beside the others (Admission::Main), with what its downloads fetched, and
// from its fourth try on alone; one that passes the limit by itself is
// answered with "Request budget: more than N bytes of memory". The estimate
// decides when requests start: the consumer takes one request more at a
// time while what those in hand are charged (their estimates; what one
// waiting to be built again holds) and the whole count are below memory-limit
// (its window, see rabbit/consumer.h, up to rabbitmq-qos), and a request on
// its way while the daemon has requests in hand and their estimates with
// its size, or the whole count with it, would reach memory-limit is given
// back to the queue before its body is read, the window narrowed first to
// the requests in hand (the broker then hands out no more until one of them
// ends). While a request is in progress, a further request starts only
// while its estimate fits beside what those in progress hold or are likely
// to hold; the others are held, unparsed and in the order they came, and
// start as requests end; one that has not begun when half of its time has
// gone is handed on to the queue (App::RpcServer), where another daemon may
// build it in time. None is refused for memory before it begins. A stop
// gives the held requests back to the broker (rejected with requeue).
// Memory freed by requests stays with the process while requests keep
// coming; once the daemon has been idle for a second, freed memory beyond 64
// MiB is given back to the system (toolbox/heap.h).
//
// Each request ends in one place, where the broker connection is served
// (App::RpcServer), with its one line: its answer's note, the deadline's
// problem, or "request <id>: not answered: the broker connection is gone"
// once the daemon may no longer answer (the connection lost, the server's
// channel closed, its subscription cancelled by the broker). Then no
// request is begun any more: builds in progress stop at their next look at
// their budget, held requests are not started, and requests that still
// wait for the main loop are dropped there.
//
// The metrics page: the counters consumed, rejected and acked and the gauge
// active of the RPC server's consumer, the memory counts (the bytes counted
// to the requests in hand, to the process itself, and to the request that
// holds the most) and the requests stopped for memory (built again, or
// answered with the budget's text), then, when rabbitmq-input names a
// queue (text without ':'), the gauge queue with the broker's count of its
// ready messages (see QueueLength: never older than about a second, one
// declaration at a time). A count that cannot be had (no such queue, the
// broker connection down) leaves the gauge out.
//
// Ownership and lifetime: at most one per process (the base's rule); built
// by main before the loop runs, destroyed after run() returns. Destroying
// it cancels the downloads still running, so that builds still waiting for
// them report (and answer) before the downloader goes. The options are read
// during construction only. Threads: as above; onCalled() and onExit() on
// the main loop's, onAnnounced(), onFetch() and onMetrics() on the broker
// thread (debug builds check each). Not copyable.

namespace AMQP {
class Message;
}

namespace Quillmere::Httpd {
class Collector;
class Connection;
class Header;
} // namespace Quillmere::Httpd

class Application : public Quillmere::Rabbit::App::RpcServer, public Quillmere::Httpd::Handler {
public:
    // Builds everything above; throws std::runtime_error on failure.
    explicit Application(Options const& options);

    // Tries whether the memory the process takes is counted (toolbox/
    // memory.h) and, where it is not (an allocator in front of the
    // process's own, a memory checker's, say, takes the calls), says so in
    // one line on standard error: memory-limit then holds nothing. main()
    // calls it once at start-up.
    static void checkCounting();
    ~Application() override;

    // Every RPC request: a body whose document slot ("mime", else "body") is
    // an object starts an Operation; any other body is answered at once with
    // its JSON text; a body that does not parse (one cut off included, one
    // nested more than 1000 deep, and one that would cost more than
    // 1,000,000 JSON values or 200,000,000 member comparisons, which is
    // refused before it is parsed), or a document that cannot be read, is
    // answered with code 500 and the reason, and logged as the operation
    // logs a failed request. `server` is null (the server is the broker
    // thread's).
    void onCalled(Quillmere::Rabbit::Rpc::Server* server, AMQP::Message const& request,
                  Quillmere::Rabbit::Rpc::Callback& callback) override;

    // Every GET, whatever its path: the metrics page. Returns null. On the
    // broker thread.
    Quillmere::Httpd::Collector* onFetch(Quillmere::Httpd::Connection* connection,
                                         Quillmere::Httpd::Header const& header) override;

    // Writes the metrics page onto the connection.
    void onMetrics(Quillmere::Httpd::Connection* connection, Quillmere::Httpd::Header const& header);

    using Quillmere::Rabbit::App::RpcServer::onExit;
    // A stop: gives the held requests back to the broker, then stops the
    // server gracefully.
    void onExit(int signum, unsigned long count) override;

protected:
    // On the broker thread, for a request on its way while others are in
    // hand, before its body is read: gives it back unread when memory is
    // short (see above). Given back, it is asked about again every tenth of
    // a second while requests are in hand, as for room (onRoom()).
    bool onAnnounced(uint64_t size) override;
    // On the broker thread, whenever the consumer may take one more
    // request: whether what the requests in hand are charged and the memory
    // in use leave room for it. Without room, asked again every tenth of a
    // second while requests are in hand, and the window widened once there
    // is (Rabbit::Consumer::widen()).
    bool onRoom() override;
    // On the broker thread, for every request whose body has arrived: the
    // request is charged its estimate until it ends (see above).
    uint64_t onArrived(AMQP::Message const& request) override;
    // On the broker thread, however a request ends: its charge is freed,
    // and once none is in hand the main loop hears of it, to give memory
    // back when idle (Admission::Main::rest).
    void onEnded(uint64_t weight) override;
    // On the broker thread, as a request goes to the main loop: a small one
    // (as admission counts them) goes ahead of the larger ones waiting for
    // the loop, whose starts (a template's compile, say) may keep the loop
    // for seconds each; it waits for the one in progress at the most.
    bool goesFirst(uint64_t weight) override;

private:
    // Parses a body (the one reference left to it, so that it goes once
    // parsed; for a try after the first, the request's JSON text) inside
    // `account` and starts its operation, the try `attempt`, with what its
    // tries before fetched, or answers at once; a try stopped for memory
    // goes to admission (Admission::Main::stopped).
    void begin(Admission::Body body, Quillmere::Rabbit::Rpc::Callback& callback, Admission::Main::Try attempt,
               Admission::Main::Account account, Admission::Main::Fetched fetched);

    // The limits of every request's budget; the deadline is watched where
    // the broker connection is served (RpcServer::deadlines), not by them.
    Quillmere::Toolbox::Limits _limits;
    Admission _admission;
    // The measuring processes of pictures: made before the operations'
    // downloads, and so gone after them (an operation that ends gives its
    // pictures up here).
    Measurers _measurers;
    // Made before the downloads, and so gone after them: a download that
    // is cancelled as the client goes ends its operation here.
    Admission::Main _mainAdmission;
    Admission::Broker _brokerAdmission;
    // Asks again for room (see onRoom()), on the broker thread, in a tenth
    // of a second unless it is already to.
    void askAgain();
    // Asks again for room (see onRoom()), on the broker thread.
    class RoomAgain : public Quillmere::Event::TimerHandler {
    public:
        explicit RoomAgain(Application* owner) : _owner(owner) {}
        void onExpired() override;

    private:
        Application* _owner;
    };
    RoomAgain _roomAgainHandler;
    Quillmere::Event::TimerWatcher _roomAgain;

    Quillmere::Httpd::Server _httpd;
    Quillmere::Dns::Resolver _resolver;
    // The downloader is made before the client it points to, and so goes
    // after it: the client cancels its downloads when it goes, and each of
    // them reports to the downloader and through it to its build.
    Quillmere::Responsive::Downloader _downloader;
    Quillmere::Browse::Context _context;
    // Only when rabbitmq-input names a queue.
    std::unique_ptr<QueueLength> _queueLength;
};
