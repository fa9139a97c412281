#include "app/application.h"

#include "amqp/address.h"
#include "amqp/envelope.h"
#include "amqp/message.h"
#include "app/operation.h"
#include "browse/blockingfile.h"
#include "browse/ipaddresses.h"
#include "browse/proxy.h"
#include "dns/ipaddress.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/prometheus.h"
#include "json/parsed.h"
#include "rabbit/appcall.h"
#include "rabbit/endpoint.h"
#include "rabbit/logline.h"
#include "rabbit/rpccallback.h"
#include "responsive/platforms/serviceaddresses.h"
#include "toolbox/heap.h"
#include "toolbox/limits.h"
#include "toolbox/memory.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// The broker's address; the text carries the password and so is never part
// of a message (the parser's texts do not quote it).
AMQP::Address brokerAddress(Options const& options)
{
    return AMQP::Address(options.options().get("rabbitmq-address"));
}

Quillmere::Rabbit::Endpoint input(Options const& options)
{
    return Quillmere::Rabbit::Endpoint(options.options().get("rabbitmq-input"));
}

} // namespace

Application::Application(Options const& options)
    : Quillmere::Rabbit::App::RpcServer(brokerAddress(options), input(options), options.qos()),
      _limits(options.limits()),
      _admission(options.memoryLimit()),
      _measurers(Quillmere::Event::MainLoop::instance(), Measurers::besideThisProgram()),
      _mainAdmission(_admission, Quillmere::Event::MainLoop::instance(),
                     [this](Admission::Body body, Quillmere::Rabbit::Rpc::Callback& callback,
                            Admission::Main::Try attempt, Admission::Main::Account account,
                            Admission::Main::Fetched fetched) {
                         begin(std::move(body), callback, attempt, std::move(account), std::move(fetched));
                     }),
      _brokerAdmission(_admission, brokerLoop()),
      _roomAgainHandler(this),
      _roomAgain(&_roomAgainHandler, 0.1),
      // The metrics page is served beside the broker connection, whose
      // counters it shows, however busy the main loop is.
      _httpd(brokerLoop(), nullptr, this, 50),
      _resolver(Quillmere::Event::MainLoop::instance(), true),
      _downloader(&_context),
      _context(Quillmere::Event::MainLoop::instance(), DNS::Ip("0.0.0.0"), _resolver, nullptr)
{
    Quillmere::Toolbox::Options const& values = options.options();

    // Every request's deadline is watched in one place, from its first
    // delivery, where the broker connection is served: also while it waits
    // for a busy main loop, and while its build waits for its loads. The
    // request ends there, and its build stops at its next look at its
    // budget (the request's flag); the budgets keep no clock.
    if (_limits.seconds != 0) {
        using Quillmere::Toolbox::Limit;
        deadlines(static_cast<unsigned>(_limits.seconds),
                  Quillmere::Toolbox::limitProblem(Limit::seconds, _limits.seconds));
    }

    std::string const& output = values.get("rabbitmq-output");
    if (!output.empty()) server().defaultEndpoint(Quillmere::Rabbit::Endpoint(output));

    // Every download connection made from here on gives up after this.
    _context.timeout(static_cast<double>(options.downloadTimeout()));

    std::string const& blacklist = values.get("download-blacklist");
    if (!blacklist.empty()) _context.blacklist().add(Quillmere::Browse::IpAddresses(blacklist.data(), blacklist.size()));
    std::string const& whitelist = values.get("download-whitelist");
    if (!whitelist.empty()) _context.whitelist().add(Quillmere::Browse::IpAddresses(whitelist.data(), whitelist.size()));
    // A blocking download (Browse::File's own constructors) makes a client
    // of its own: it must refuse what this one refuses, or the deny list
    // could be bypassed through it.
    Quillmere::Browse::BlockingFile::policy(_context.blacklist(), _context.whitelist());

    std::string const& useragent = values.get("download-useragent");
    if (!useragent.empty()) {
        // A line break would let the option add header lines of its own.
        if (useragent.find_first_of("\r\n") != std::string::npos) {
            throw std::runtime_error("download-useragent must not hold a line break");
        }
        _context.headers().append("user-agent", 10, useragent.data(), useragent.size());
    }

    std::string const& proxy = values.get("download-proxy");
    if (!proxy.empty()) {
        Quillmere::Browse::Proxy const via(proxy.c_str());
        // Without its proxy the client would go direct, where the operator
        // asked for every download to go through the proxy.
        if (!_context.proxy(via)) throw std::runtime_error("failed to look up the download proxy " + via.host());
    }

    // Process-wide in the engine: this is the process's one application,
    // and no document has been read yet.
    Quillmere::Responsive::ServiceAddresses::install(options.services());

    // The queue gauge asks for the named queue only: a server-named queue
    // bound to "exchange:routingkey" has no name to ask for.
    Quillmere::Rabbit::Endpoint const source = input(options);
    if (source.namesQueue()) {
        _queueLength = std::make_unique<QueueLength>(connection(), source.text());
        _queueLength->bindTo(brokerLoop());
    }

    Quillmere::Dns::IpAddress const ip(values.get("www-ip", "0.0.0.0").c_str(), false);
    if (!_httpd.listen(ip, options.port(), false)) throw std::runtime_error("failed to open webserver");
}

Application::~Application()
{
    // The broker connection is gone (or the process ends): nothing held is
    // begun any more.
    _mainAdmission.abandon();
}

void Application::checkCounting()
{
    Quillmere::Toolbox::Memory::Counting const counting = Quillmere::Toolbox::Memory::counting();
    if (counting.own && counting.libraries) return;
    char const* const which = !counting.own && !counting.libraries ? "any block"
                              : !counting.own                      ? "the daemon's own blocks"
                                                                   : "the libraries' blocks (malloc)";
    Quillmere::Rabbit::Internal::logLine(
        "[", std::string("memory is not counted for ") + which +
                 ": an allocator in front of the daemon's own takes them (a memory checker's?), so memory-limit "
                 "holds nothing");
}

void Application::onCalled(Quillmere::Rabbit::Rpc::Server*, AMQP::Message const& request,
                           Quillmere::Rabbit::Rpc::Callback& callback)
{
    EVENT_ON_LOOP_THREAD(loop());
    // The body the server shares with this thread, kept without a copy
    // while the request waits (any other callback's is copied).
    Quillmere::Rabbit::App::Call const* call = Quillmere::Rabbit::App::Call::of(callback);
    Admission::Body body = call != nullptr ? call->body() : nullptr;
    if (body == nullptr) body = std::make_shared<std::string const>(request.body(), request.bodySize());
    _mainAdmission.offer(std::move(body), callback);
}

bool Application::onAnnounced(uint64_t size)
{
    bool const fits = _brokerAdmission.onAnnounced(size);
    // Given back (or, asked before the window widens, still not taken): the
    // consumer takes it again only once it would be taken, and asks that
    // only as a request comes or ends. What it waits for may be free long
    // before (a try stopped for memory holds its text alone, and ends
    // nothing): asked again in a moment, as for room.
    if (!fits) askAgain();
    return fits;
}

bool Application::onRoom()
{
    bool const room = _brokerAdmission.onRoom();
    // Asked again in a moment: what a build held for a moment (a picture's
    // read) may be free long before the next delivery comes or ends.
    if (!room) askAgain();
    return room;
}

void Application::askAgain()
{
    if (!_roomAgain.running()) _roomAgain.start(brokerLoop()->loop());
}

void Application::RoomAgain::onExpired()
{
    EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
    // With room, the consumer widens where a delivery given back would be
    // taken now (it asks onAnnounced(), which asks again where it would
    // not); without, again while requests are in hand.
    if (_owner->_brokerAdmission.onRoom()) {
        _owner->server().consumer().widen();
    } else if (_owner->_brokerAdmission.inHand()) {
        _owner->askAgain();
    }
}

bool Application::goesFirst(uint64_t weight) { return Admission::small(weight, _admission.limit()); }

uint64_t Application::onArrived(AMQP::Message const& request)
{
    return _brokerAdmission.onArrived(request.body(), request.bodySize());
}

void Application::onEnded(uint64_t weight)
{
    if (!_brokerAdmission.onEnded(weight)) return;
    // The last request in hand has ended, however it ended: some never
    // reach the main loop (given back, handed on, or past their deadline
    // before they began), and those that do may end there without an
    // operation. The main loop looks at its heap once it is idle all the
    // same.
    try {
        toLoop([this] { _mainAdmission.rest(); });
    } catch (...) {
        // No memory for the task: the next request's end looks instead.
    }
}

void Application::onExit(int signum, unsigned long count)
{
    EVENT_ON_LOOP_THREAD(loop());
    _mainAdmission.giveBack();
    Quillmere::Rabbit::App::RpcServer::onExit(signum, count);
}

void Application::begin(Admission::Body body, Quillmere::Rabbit::Rpc::Callback& callback,
                        Admission::Main::Try attempt, Admission::Main::Account account,
                        Admission::Main::Fetched fetched)
{
    EVENT_ON_LOOP_THREAD(loop());
    // Not begun, nor parsed: the request has ended while it waited (its
    // deadline, the connection gone, or given back for another daemon).
    Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(callback);
    if (call != nullptr && !call->begin()) return;
    Quillmere::JSON::Value value;
    try {
        {
            // The parse is the request's own: its values count to it.
            Quillmere::Toolbox::Memory::Scope const counted(account ? account->tag()
                                                                    : Quillmere::Toolbox::Memory::current());
            // Strict: a body cut off in transit is an error, never an answer.
            // Bounded: a body too large to parse safely is refused before it
            // takes the memory, and answered like any other that does not
            // parse.
            value = Quillmere::JSON::Parsed(body->data(), body->size(), Quillmere::JSON::Parsed::strict,
                                            Quillmere::JSON::Parsed::requestBound);
        }
        // Parsed, the body is of no more use: it goes before the build.
        body.reset();
        if (Operation::slot(value).isObject()) {
            // The operation takes the parsed body: it is parsed once. A try
            // stopped for memory is admission's to build again or refuse.
            Operation* operation = Operation::start(
                &_downloader, value, callback, _limits, [this](Operation* ended) { _mainAdmission.ended(ended); },
                account,
                [this, attempt, account](Quillmere::Rabbit::Rpc::Callback const& stopped,
                                         Quillmere::JSON::Value const& request, std::string const& note,
                                         Admission::Main::Fetched kept) {
                    _mainAdmission.stopped(
                        stopped, attempt, account,
                        [&request] { return std::make_shared<std::string const>(request.json()); }, note,
                        std::move(kept));
                },
                &fetched, &_measurers);
            if (operation != nullptr) _mainAdmission.started(operation, attempt, account);
            return;
        }
        char const* text = value.json();
        callback.success(AMQP::Envelope(text, std::strlen(text)));
    } catch (std::exception const& error) {
        // Stopped for memory before its build began (its budget's look, or a
        // large block refused for the limit): admission's to build again
        // (from the body where the parse did not end, else from its text)
        // or to answer with the memory budget's problem.
        if (!account || !account->stopped()) {
            callback.fail(500, AMQP::Envelope(error.what(), std::strlen(error.what())), error.what());
            return;
        }
        std::string const problem = Quillmere::Toolbox::Budget::memoryProblem();
        _mainAdmission.stopped(
            callback, attempt, account,
            [&] { return value.isNull() ? body : std::make_shared<std::string const>(value.json()); },
            Operation::memoryNote(problem, *account), std::move(fetched));
    }
}

Quillmere::Httpd::Collector* Application::onFetch(Quillmere::Httpd::Connection* connection,
                                                   Quillmere::Httpd::Header const& header)
{
    EVENT_ON_LOOP_THREAD(brokerLoop());
    onMetrics(connection, header);
    return nullptr;
}

void Application::onMetrics(Quillmere::Httpd::Connection* connection, Quillmere::Httpd::Header const& header)
{
    EVENT_ON_LOOP_THREAD(brokerLoop());
    // The page ends when the last reference to the writer goes: here, or
    // once the queue's count has come.
    auto writer = std::make_shared<Quillmere::Httpd::Prometheus>(connection, Quillmere::Httpd::Features(header),
                                                                 "glimmerant_");
    Quillmere::Rabbit::Consumer const& consumer = server().consumer();
    writer->counter("consumed", consumer.consumed(), "The number of messages received from RabbitMQ")
        .counter("rejected", consumer.rejected(), "The number of messages rejected to RabbitMQ")
        .counter("acked", consumer.acked(), "The number of messages acked to RabbitMQ")
        .gauge("active", consumer.active(), "The number of operations in progress");
    // What the memory limit holds: the counts of the requests and of the
    // process, and the requests it stopped.
    auto const bytes = [](int64_t count) { return static_cast<unsigned long>(count > 0 ? count : 0); };
    writer->gauge("memory_requests_bytes", bytes(Quillmere::Toolbox::Memory::requestsHeld()),
                  "The bytes counted to the requests in hand")
        .gauge("memory_process_bytes", bytes(Quillmere::Toolbox::Memory::processHeld()),
               "The bytes counted to the process itself (caches, pools, connections, bodies waiting)")
        .gauge("memory_largest_request_bytes", bytes(Quillmere::Toolbox::Memory::largestRequest()),
               "The bytes counted to the request in hand that holds the most")
        .counter("memory_built_again", _mainAdmission.builtAgain(),
                 "The number of requests stopped for memory that others held, built again")
        .counter("memory_refused", _mainAdmission.refused(),
                 "The number of requests answered with the memory budget's text")
        .gauge("memory_waiting_again", _mainAdmission.waitingAgain(),
               "The number of requests stopped for memory waiting to be built again")
        .gauge("memory_held", _mainAdmission.waitingHeld(),
               "The number of requests held until there is memory for them to begin")
        .gauge("pictures_measuring", _measurers.measuring(),
               "The pictures being measured or waiting for a measuring process")
        .gauge("measuring_processes", _measurers.running(), "The measuring processes running")
        .counter("memory_given_back_bytes", Quillmere::Toolbox::Heap::givenBack(),
                 "The bytes of freed memory the heap gave back to the system");
    if (!_queueLength) return;
    _queueLength->get([writer](std::optional<uint32_t> count) {
        if (count) writer->gauge("queue", *count);
    });
}
