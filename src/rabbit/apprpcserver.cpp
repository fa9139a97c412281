#include "rabbit/apprpcserver.h"

#include "rabbit/logline.h"

#include "amqp/envelope.h"
#include "amqp/message.h"
#include "amqp/metadata.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

namespace Quillmere::Rabbit::App {

namespace {

// How long after its deadline the broker thread answers a request that the
// main loop has not answered: the main loop answers on time itself when it
// is free (and writes the request's log line), so this answer is only for
// a loop that is busy.
constexpr double deadlineGrace = 0.25;

// A request as it crosses to the main loop: the properties, exchange,
// routing key and body of the delivery, owned, and when it arrived.
struct Request {
    AMQP::MetaData properties;
    std::string exchange;
    std::string routingKey;
    std::string body;
    std::chrono::steady_clock::time_point arrival;
};

// "request <id>" for the log, or "request" without a correlation id.
std::string requestName(AMQP::MetaData const& properties)
{
    return properties.hasCorrelationID() ? "request " + Rabbit::Internal::printable(properties.correlationID())
                                         : std::string("request");
}

// An answer as it crosses to the broker thread.
struct Answer {
    AMQP::MetaData properties;
    std::string body;
    int code = 0;
};

} // namespace

class RpcServer::Relay : public Rpc::Server::Handler {
public:
    explicit Relay(RpcServer* owner) : _owner(owner), _line(std::make_shared<Line>(this, owner)) {}
    Relay(Relay const&) = delete;
    Relay& operator=(Relay const&) = delete;
    ~Relay() { _line->relay = nullptr; }

    // Rpc::Server::Handler, on the broker thread: handed to the main loop,
    // where the handler gets no server (it is this thread's).
    void onStarted(Rpc::Server*, std::string_view const& queue) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        RpcServer* owner = _owner;
        _owner->toLoop([owner, name = std::string(queue)] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            static_cast<Rpc::Server::Handler*>(owner)->onStarted(nullptr, name);
        });
    }

    bool onAnnounced(Rpc::Server*, uint64_t size) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        return _owner->onAnnounced(size);
    }

    void onCalled(Rpc::Server* server, AMQP::Message const& message, Rpc::Callback& callback) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        uint64_t const number = ++_last;
        bool handed = false;
        try {
            auto request = std::make_shared<Request>();
            // The server's callback was made as the delivery became whole.
            request->arrival = callback.arrival();
            request->properties = message;
            request->exchange = message.exchange();
            request->routingKey = message.routingKey();
            // The consumer's own body, when it hands it over (read no more).
            request->body = server->consumer().takeBody();
            if (request->body.size() != message.bodySize()) {
                request->body.assign(message.body() != nullptr ? message.body() : "", message.bodySize());
            }
            _pending.emplace(number, Pending(callback));
            // Watched from the arrival, however long the request waits for
            // the main loop before its handler can watch it.
            if (_line->seconds != 0) {
                watch(number, request->arrival + std::chrono::seconds(_line->seconds), _line->problem);
            }
            RpcServer* owner = _owner;
            std::shared_ptr<Line> line = _line;
            handed = _owner->toLoop([owner, number, request, line] {
                EVENT_ON_LOOP_THREAD(owner->loop());
                Rpc::Callback answer(std::make_shared<Remote>(line, number, request->arrival));
                // Asked to stop before it got here: not begun, back to the
                // queue unread, as the consumer gives back what comes after
                // its stop.
                if (owner->_stopping) {
                    answer.requeue();
                    return;
                }
                // The connection was lost while it waited here: its answer
                // could go nowhere, and the broker has it back, so it is not
                // begun.
                if (line->gone.load()) {
                    Rabbit::Internal::logLine("[", requestName(request->properties) + ": " + Rpc::NOTANSWERED);
                    answer.requeue();
                    return;
                }
                AMQP::Message copy(request->exchange, request->routingKey);
                static_cast<AMQP::MetaData&>(copy) = request->properties;
                copy.setBodySize(request->body.size());
                // One piece: the message refers to the request's body.
                if (!request->body.empty()) copy.append(request->body.data(), request->body.size());
                Rpc::Server::call(owner, nullptr, copy, answer);
            });
        } catch (std::exception const& error) {
            // No memory for its copy: this request fails, the connection
            // and the others go on.
            _pending.erase(number);
            Rabbit::Internal::logLine("[", requestName(message) + ": " + error.what());
            callback.fail(500, error.what());
            return;
        }
        // The main loop has ended: nobody will answer, the broker has it back.
        if (!handed) requeue(number);
    }

    void onStopped(Rpc::Server*) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        RpcServer* owner = _owner;
        _owner->toLoop([owner] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            static_cast<Rpc::Server::Handler*>(owner)->onStopped(nullptr);
        });
    }

    void onError(Rpc::Server*, char const* message) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        RpcServer* owner = _owner;
        _owner->toLoop([owner, text = std::string(message != nullptr ? message : "")] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            static_cast<Rpc::Server::Handler*>(owner)->onError(nullptr, text.c_str());
        });
    }

    // See RpcServer::deadlines(); before the broker thread runs.
    void deadlines(unsigned seconds, std::string problem)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        _line->seconds = seconds;
        _line->problem = std::move(problem);
    }

    // The connection has failed: from now on no request is begun on the
    // main loop, and no answer is tried. Any thread may read the flag.
    void lose()
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        _line->gone = true;
    }

    // The connection is gone: nothing owed is answered any more, and no
    // answer is tried (the broker requeues them with the connection).
    void abandon()
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        lose();
        std::unordered_map<uint64_t, Pending> pending;
        pending.swap(_pending);
        for (auto& [number, entry] : pending) entry.callback.requeue();
    }

private:
    // A request the main loop has not answered yet.
    struct Pending;

    // Fires a request's deadline on the broker thread.
    class Deadline : public Event::TimerHandler {
    public:
        Deadline(Relay* relay, uint64_t number, std::string problem)
            : _relay(relay), _number(number), _problem(std::move(problem)), _timer(this, 0.0)
        {
        }
        void start(struct ev_loop* loop, double seconds)
        {
            _timer.set(std::max(0.0, seconds));
            _timer.start(loop);
        }
        void onExpired() override
        {
            // Ends this object: copied first.
            std::string const problem = _problem;
            _relay->answer(_number, Answer{AMQP::MetaData(), problem, 500});
        }

    private:
        Relay* _relay;
        uint64_t _number;
        std::string _problem;
        Event::TimerWatcher _timer;
    };

    struct Pending {
        explicit Pending(Rpc::Callback const& callback) : callback(callback) {}
        Rpc::Callback callback;
        std::unique_ptr<Deadline> deadline;
    };

    // What the main loop's callbacks reach the relay through; the relay
    // pointer is cleared when the relay goes (on the main loop's thread,
    // after the broker thread has ended), the owner stays as long. `gone`
    // is set on the broker thread once the connection has failed, and read
    // on the main loop's thread at once (not behind the tasks that wait
    // there). `seconds` and `problem` are the deadline every request gets
    // at its arrival (RpcServer::deadlines), set before the broker thread
    // runs and read on both threads after.
    struct Line {
        Line(Relay* relay, RpcServer* owner) : relay(relay), owner(owner) {}
        Relay* relay;
        RpcServer* owner;
        std::atomic<bool> gone{false};
        unsigned seconds = 0;
        std::string problem;
    };

    // The callback the handler gets on the main loop: each answer goes to
    // the broker thread. Main loop's thread only.
    class Remote : public Rpc::Callback::Impl {
    public:
        Remote(std::shared_ptr<Line> line, uint64_t number, std::chrono::steady_clock::time_point arrival)
            : Impl(arrival), _line(std::move(line)), _number(number), _arrivalWatched(_line->seconds != 0)
        {
        }

        // Unanswered: the request's own callback goes, which answers it empty.
        ~Remote() override
        {
            if (!_answered) hand([](Relay* relay, uint64_t number) { relay->drop(number); });
        }

        // Answered once the answer is on its way: an answer that could not
        // be made (no memory for its copy) leaves the request to a later one.
        bool publish(AMQP::Envelope const& envelope, int code) override
        {
            if (_answered) return false;
            auto answer = std::make_shared<Answer>();
            answer->properties = envelope;
            if (envelope.bodySize() > 0) answer->body.assign(envelope.body(), envelope.bodySize());
            answer->code = code;
            hand([answer](Relay* relay, uint64_t number) { relay->answer(number, std::move(*answer)); });
            _answered = true;
            return true;
        }

        bool publish(std::string&& body, int code) override
        {
            if (_answered) return false;
            auto answer = std::make_shared<Answer>();
            answer->body = std::move(body);
            answer->code = code;
            hand([answer](Relay* relay, uint64_t number) { relay->answer(number, std::move(*answer)); });
            _answered = true;
            return true;
        }

        bool requeue() override
        {
            if (_answered) return false;
            hand([](Relay* relay, uint64_t number) { relay->requeue(number); });
            _answered = true;
            return true;
        }

        bool deadline(std::chrono::steady_clock::time_point when, std::string const& problem) override
        {
            if (_answered) return false;
            // The broker thread watches this one already, from the arrival.
            if (_arrivalWatched && when == arrival() + std::chrono::seconds(_line->seconds) &&
                problem == _line->problem) {
                return true;
            }
            _arrivalWatched = false;
            hand([when, problem](Relay* relay, uint64_t number) { relay->watch(number, when, problem); });
            return true;
        }

        // The line's flag, kept alive with the line.
        std::shared_ptr<std::atomic<bool> const> abandoned() const override
        {
            return std::shared_ptr<std::atomic<bool> const>(_line, &_line->gone);
        }

    private:
        // Runs `work` with the relay on the broker thread, unless that
        // thread has ended (or the server gone).
        template <typename Work>
        void hand(Work work)
        {
            RpcServer* owner = _line->relay != nullptr ? _line->owner : nullptr;
            if (owner == nullptr) return;
            EVENT_ON_LOOP_THREAD(owner->loop());
            std::shared_ptr<Line> line = _line;
            uint64_t const number = _number;
            owner->toBroker([line, number, work = std::move(work)]() mutable {
                if (line->relay != nullptr) work(line->relay, number);
            });
        }

        std::shared_ptr<Line> _line;
        uint64_t _number;
        bool _answered = false;
        // What the broker thread watches is still the arrival's deadline.
        bool _arrivalWatched;
    };

    void answer(uint64_t number, Answer answer)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        auto found = _pending.find(number);
        if (found == _pending.end()) return;
        Rpc::Callback callback = found->second.callback;
        // Erased first: the deadline timer may be what runs this.
        _pending.erase(found);
        // The connection has failed: nothing goes out on it any more, and
        // the broker takes the request back with it.
        if (_line->gone) {
            callback.requeue();
            return;
        }
        AMQP::Envelope envelope(answer.body.data(), answer.body.size());
        static_cast<AMQP::MetaData&>(envelope) = answer.properties;
        callback.fail(answer.code, envelope);
    }

    void requeue(uint64_t number)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        auto found = _pending.find(number);
        if (found == _pending.end()) return;
        Rpc::Callback callback = found->second.callback;
        _pending.erase(found);
        callback.requeue();
    }

    // An unanswered request's own callback answers it empty when it goes,
    // which a failed connection cannot carry.
    void drop(uint64_t number)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        if (_line->gone) return requeue(number);
        _pending.erase(number);
    }

    void watch(uint64_t number, std::chrono::steady_clock::time_point when, std::string const& problem)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        auto found = _pending.find(number);
        if (found == _pending.end()) return;
        auto deadline = std::make_unique<Deadline>(this, number, problem);
        double const left = std::chrono::duration<double>(when - std::chrono::steady_clock::now()).count();
        deadline->start(_owner->brokerLoop()->loop(), left + deadlineGrace);
        found->second.deadline = std::move(deadline);
    }

    RpcServer* _owner;
    std::shared_ptr<Line> _line;
    std::unordered_map<uint64_t, Pending> _pending;
    uint64_t _last = 0;
};

RpcServer::RpcServer(AMQP::Address const& address, Endpoint const& endpoint, unsigned long qos)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), endpoint, qos, _relay.get())
{
}

RpcServer::RpcServer(AMQP::Address const& address, Endpoint const& endpoint)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), endpoint, _relay.get())
{
}

RpcServer::RpcServer(AMQP::Address const& address, std::string_view const& queue, unsigned long qos)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), queue, qos, _relay.get())
{
}

RpcServer::RpcServer(AMQP::Address const& address, std::string_view const& queue)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), queue, _relay.get())
{
}

RpcServer::~RpcServer() = default;

void RpcServer::deadlines(unsigned seconds, std::string problem)
{
    _relay->deadlines(seconds, std::move(problem));
}

void RpcServer::onExit(int, unsigned long)
{
    EVENT_ON_LOOP_THREAD(loop());
    _stopping = true;
    toBroker([this] {
        try {
            _server.stop();
        } catch (std::exception const& error) {
            // The service must still end.
            fail();
            onError(std::string("stopping the RPC server failed: ").append(error.what()).c_str());
            connection()->close(false);
        }
    });
}

void RpcServer::onStopped(Rpc::Server*)
{
    EVENT_ON_LOOP_THREAD(loop());
    toBroker([this] { connection()->close(false); });
}

void RpcServer::onError(Rpc::Server*, char const* message)
{
    EVENT_ON_LOOP_THREAD(loop());
    fail();
    onError(std::string("RPC server error: ").append(message != nullptr ? message : "").c_str());
    toBroker([this] { connection()->close(false); });
}

void RpcServer::onError(AMQP::TcpConnection* connection, char const* message)
{
    // Known here first: the main loop may be busy, with deliveries waiting
    // for it that the flag keeps from being begun.
    _relay->lose();
    Base::onError(connection, message);
}

void RpcServer::onDetached(AMQP::TcpConnection* connection)
{
    _relay->abandon();
    Base::onDetached(connection);
}

} // namespace Quillmere::Rabbit::App
