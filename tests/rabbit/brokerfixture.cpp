/*
 * Drives a running message broker from test code through libev callbacks: loops that give up after
 * a set time, a client that declares queues, publishes and collects replies, and a caller that
 * does the same on a second thread. A Loop must outlive the Connection built on it, and a
 * Connection the Client whose channel it carries. Client methods return at once and report through
 * callbacks while the loop runs. ThreadedCaller turns them into blocking calls: work goes to its
 * thread through a mailbox, and results come back under one mutex and condition variable.
 */
#include "brokerfixture.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "amqp/numericfield.h"
#include "event/loop.h"
#include "event/mailbox.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace RabbitTest {

Loop::Loop(bool useDefault, double guard)
    : _loop(useDefault ? ev_default_loop(0) : ev_loop_new(EVFLAG_AUTO)), _default(useDefault)
{
    ev_timer_init(&_guard, &Loop::expired, guard, 0.0);
    _guard.data = this;
    // The process's loop may not have run for a while (its cached time is
    // then as old): the guard counts from now.
    ev_now_update(_loop);
    ev_timer_start(_loop, &_guard);
    // Takes the timer out of the loop's count of active watchers, so run() still returns when
    // nothing else is watched. Each later stop of the timer needs an ev_ref first to balance this.
    ev_unref(_loop);
}

Loop::~Loop()
{
    if (ev_is_active(&_guard)) {
        ev_ref(_loop);
        ev_timer_stop(_loop, &_guard);
    }
    // The default loop belongs to the process and may be used again, which is why its watcher
    // count was restored above.
    if (!_default) ev_loop_destroy(_loop);
}

bool Loop::run()
{
    ev_run(_loop, 0);
    // The flag is never cleared, so once the guard has fired every later run() also returns false.
    return !_expired;
}

void Loop::expired(struct ev_loop* loop, ev_timer* timer, int)
{
    static_cast<Loop*>(timer->data)->_expired = true;
    // libev stops a one-shot timer before calling back, and that stop lowers the watcher count
    // again. This ref makes up for the constructor's unref; the destructor then finds the timer
    // inactive and leaves the count alone.
    ev_ref(loop);
    ev_break(loop, EVBREAK_ALL);
}

void Loop::later(std::function<void()> action)
{
    auto* held = new std::function<void()>(std::move(action)); // freed by the one-shot callback
    // With no descriptor and a zero timeout this is a pure timer. The action therefore runs from
    // the loop, not inside later(), and the pending call keeps run() from returning early.
    ev_once(
        _loop, -1, 0, 0.0,
        [](int, void* data) {
            std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
            (*call)();
        },
        held);
}

std::string uniqueName(std::string const& what)
{
    static std::atomic<int> counter{0};
    // Drawn once per process, so a reused process id does not bring back old names. The counter
    // separates names within the process: "a" then "b" end in -1 and -2.
    static unsigned int seed = std::random_device{}();
    return std::string("glimmerant-test-")
        .append(what)
        .append("-")
        .append(std::to_string(getpid()))
        .append("-")
        .append(std::to_string(seed))
        .append("-")
        .append(std::to_string(++counter));
}

std::string brokerAddress(std::string const& login)
{
    return std::string("amqp://").append(login).append("@127.0.0.1:5672/");
}

Connection::Connection(Loop& loop, std::string const& address)
    : AMQP::LibEvHandler(loop.get()),
      _connection(std::make_unique<AMQP::TcpConnection>(this, AMQP::Address(address)))
{
}

// The TCP connection holds a pointer to this handler, so it goes first, while the error list, the
// detached flag and the base class can still take its callbacks.
Connection::~Connection() { _connection.reset(); }

int Connection::localPort() const
{
    int fd = _connection->fileno();
    if (fd < 0) return 0;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Ports are stored in network byte order: 40000 is the bytes 9C 40, which a little-endian host
    // would otherwise read as 16540.
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

Client::Client(AMQP::TcpConnection* connection) : channel(connection)
{
    // The callback captures this, so a Client must stay at one address while its channel is in
    // use.
    channel.onError([this](char const* message) { errors.push_back(message); });
}

std::vector<QueueKind> queueKinds()
{
    AMQP::Table quorum;
    quorum["x-queue-type"] = "quorum";
    return {{"classic", AMQP::Table()}, {"quorum", quorum}};
}

void PrintTo(QueueKind const& kind, std::ostream* out) { *out << kind.name; }

void Client::declare(std::string const& name, std::function<void()> done, AMQP::Table arguments)
{
    // In milliseconds, so 60 seconds. It replaces any expiry the caller passed; the table is a
    // by-value copy, so the caller's own is untouched.
    arguments["x-expires"] = int32_t(60000);
    channel.declareQueue(name, AMQP::durable, arguments).onSuccess([done](std::string const&, uint32_t, uint32_t) {
        done();
    });
}

void Client::declareReplies(std::function<void(std::string const&)> done, std::string const& exchange,
                            std::string const& key)
{
    channel.declareQueue("", AMQP::exclusive, AMQP::Table())
        .onSuccess([this, done, exchange, key](std::string const& name, uint32_t, uint32_t) {
            if (!exchange.empty()) channel.bindQueue(exchange, name, key, AMQP::Table());
            // The bind is answered before anything queued behind it on this channel.
            channel.declareQueue(name, AMQP::passive, AMQP::Table())
                .onSuccess([done, name](std::string const&, uint32_t, uint32_t) { done(name); });
        });
}

void Client::request(std::string const& queue, std::string const& body, std::optional<std::string> replyTo,
                     std::optional<std::string> correlationID, std::string const& exchange)
{
    AMQP::Envelope envelope(body.data(), body.size());
    // An absent optional leaves the property off the message, which differs from sending an empty
    // one.
    if (replyTo) envelope.setReplyTo(*replyTo);
    if (correlationID) envelope.setCorrelationID(*correlationID);
    channel.publish(exchange, queue, envelope, 0);
}

void Client::listen(std::string const& queue, std::function<void(Reply const&)> each)
{
    channel.consume(queue, "", AMQP::noack, AMQP::Table())
        .onReceived([this, each](AMQP::Message const& message, uint64_t, bool) {
            Reply reply;
            if (message.bodySize() > 0) reply.body.assign(message.body(), message.bodySize());
            if (message.hasCorrelationID()) reply.correlationID = message.correlationID();
            if (message.hasHeaders() && message.headers().contains("x-rpc-errorcode")) {
                AMQP::Field const& field = message.headers().get("x-rpc-errorcode");
                // The type is kept beside the value because the conversion to int32_t hides which
                // integer type was sent.
                reply.codeType = field.typeID();
                reply.code = static_cast<int32_t>(field);
            }
            reply.routingKey = message.routingKey();
            replies.push_back(reply);
            // The reference points into the vector and lasts only until the next reply is
            // appended; a callback that keeps the reply must copy it.
            if (each) each(replies.back());
        });
}

void Client::count(std::string const& queue, std::function<void(uint32_t)> done)
{
    // A passive declare creates nothing and reports the ready messages. If the queue does not
    // exist, done is not called.
    channel.declareQueue(queue, AMQP::passive, AMQP::Table())
        .onSuccess([done](std::string const&, uint32_t messages, uint32_t) { done(messages); });
}

// The mutex guards replies, replyQueue, done and the result flags that declare, count and remove
// share with their callbacks. One condition variable serves all waits, hence notify_all and a
// predicate on each wait.
struct ThreadedCaller::State {
    Quillmere::Event::Mailbox mailbox;
    // Made, used and gone on the caller's thread.
    std::unique_ptr<Loop> loop;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Client> client;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Reply> replies;
    std::string replyQueue;
    // Tasks done on the caller's thread.
    unsigned long done = 0;
};

ThreadedCaller::ThreadedCaller() : _state(std::make_unique<State>())
{
    State* state = _state.get();
    _thread = std::thread([state] {
        // The guard of an hour is far longer than the 60-second waits below, so those end first.
        state->loop = std::make_unique<Loop>(false, 3600);
        state->mailbox.start(state->loop->get());
        state->connection = std::make_unique<Connection>(*state->loop);
        state->client = std::make_unique<Client>(state->connection->get());
        state->client->declareReplies([state](std::string const& name) {
            state->client->listen(name, [state](Reply const& reply) {
                std::lock_guard<std::mutex> lock(state->mutex);
                // Client keeps its own list too, but without a lock; this copy is the one other
                // threads may read.
                state->replies.push_back(reply);
                state->changed.notify_all();
            });
            std::lock_guard<std::mutex> lock(state->mutex);
            state->replyQueue = name;
            state->changed.notify_all();
        });
        // The mailbox keeps the loop running until the caller ends it.
        ev_run(state->loop->get(), 0);
        // Torn down in order of dependence: the channel before its connection, then the mailbox,
        // and the loop they all use last.
        state->client.reset();
        state->connection.reset();
        state->mailbox.stop();
        state->loop.reset();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // If the broker does not answer in time, construction still completes, with an empty reply
    // queue name.
    state->changed.wait_for(lock, std::chrono::seconds(60), [state] { return !state->replyQueue.empty(); });
    _replyQueue = state->replyQueue;
}

ThreadedCaller::~ThreadedCaller()
{
    State* state = _state.get();
    // Posted rather than called here, because the connection and ev_break may only be used on the
    // loop's own thread.
    state->mailbox.post([state] {
        state->connection->get()->close();
        state->mailbox.close();
        ev_break(state->loop->get(), EVBREAK_ALL);
    });
    // The thread works through a raw pointer to State, so it must end before State is freed.
    _thread.join();
}

// Waits until the done counter passes the value read before posting: with 4 tasks done the ticket
// is 5. This counts on one calling thread at a time, and never the caller's own, which would wait
// for itself. A timeout is not reported, and the work may still run afterwards, so it must own
// what it captures.
void ThreadedCaller::onThread(std::function<void()> work)
{
    State* state = _state.get();
    unsigned long ticket = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        ticket = state->done + 1;
    }
    state->mailbox.post([state, work] {
        // Runs without the lock, since callbacks started by the work take the same mutex.
        work();
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->done;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, std::chrono::seconds(60), [state, ticket] { return state->done >= ticket; });
}

void ThreadedCaller::declare(std::string const& queue)
{
    State* state = _state.get();
    // Shared with the callback, so an answer arriving after the wait gave up still writes to live
    // memory.
    auto declared = std::make_shared<bool>(false);
    onThread([state, queue, declared] {
        state->client->declare(queue, [state, declared] {
            std::lock_guard<std::mutex> lock(state->mutex);
            *declared = true;
            state->changed.notify_all();
        });
    });
    // onThread returned once the declare was issued; this second wait is for the broker's answer.
    // The predicate is tested before sleeping, so an answer that came in between is not missed.
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, std::chrono::seconds(60), [declared] { return *declared; });
}

void ThreadedCaller::request(std::string const& queue, std::string const& body, std::string const& correlationID)
{
    State* state = _state.get();
    std::string const replies = _replyQueue;
    // Returns once the message is handed to the channel; nothing here confirms that it reached the
    // queue.
    onThread([state, queue, body, replies, correlationID] {
        state->client->request(queue, body, replies, correlationID);
    });
}

uint32_t ThreadedCaller::count(std::string const& queue)
{
    State* state = _state.get();
    auto counted = std::make_shared<std::optional<uint32_t>>();
    onThread([state, queue, counted] {
        state->client->count(queue, [state, counted](uint32_t count) {
            std::lock_guard<std::mutex> lock(state->mutex);
            *counted = count;
            state->changed.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, std::chrono::seconds(60), [counted] { return counted->has_value(); });
    // The maximum value means no answer came, which keeps it apart from 0 for an empty queue. With
    // both waits running out, that takes about 120 seconds.
    return counted->value_or(UINT32_MAX);
}

void ThreadedCaller::remove(std::string const& queue)
{
    State* state = _state.get();
    auto removed = std::make_shared<bool>(false);
    onThread([state, queue, removed] {
        state->client->channel.removeQueue(queue, 0).onSuccess([state, removed](uint32_t) {
            std::lock_guard<std::mutex> lock(state->mutex);
            *removed = true;
            state->changed.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, std::chrono::seconds(60), [removed] { return *removed; });
}

std::vector<Reply> ThreadedCaller::replies() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Copied under the lock, so the result stays stable while further replies arrive.
    return _state->replies;
}

// Counts all replies since construction, as the list is never cleared: after 3 replies, waiting
// for 2 more means passing 5.
bool ThreadedCaller::waitForReplies(size_t count, double seconds) const
{
    State* state = _state.get();
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [state, count] { return state->replies.size() >= count; });
}

} // namespace RabbitTest
