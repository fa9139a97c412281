#include "app/queuelength.h"

#include "amqp/flags.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"

#include <exception>
#include <utility>
#include <vector>

// What the broker's answers reach: shared with their callbacks only by weak
// reference, so answers arriving after the object is gone touch nothing.
struct QueueLength::State {
    AMQP::TcpConnection* connection;
    std::string queue;
    std::chrono::milliseconds age;
    std::unique_ptr<AMQP::TcpChannel> channel;
    // The last answer and when it came; `answered` false before the first.
    std::optional<uint32_t> count;
    std::chrono::steady_clock::time_point when;
    bool answered = false;
    // A declaration is in flight.
    bool asking = false;
    uint64_t declarations = 0;
    std::vector<Callback> waiting;

    // The answer to declaration `serial`, when that one is still in flight.
    void settle(uint64_t serial, std::optional<uint32_t> value)
    {
        if (asking && serial == declarations) answer(value);
    }

    // Records the answer and hands it to everyone waiting.
    void answer(std::optional<uint32_t> value)
    {
        count = value;
        when = std::chrono::steady_clock::now();
        answered = true;
        asking = false;
        // Callbacks may ask again: they find the new answer, and a list of
        // their own.
        std::vector<Callback> callbacks = std::move(waiting);
        waiting.clear();
        for (Callback const& callback : callbacks) callback(value);
    }
};

QueueLength::QueueLength(AMQP::TcpConnection* connection, std::string queue, std::chrono::milliseconds age)
    : _state(std::make_shared<State>())
{
    _state->connection = connection;
    _state->queue = std::move(queue);
    _state->age = age;
}

QueueLength::~QueueLength()
{
    std::vector<Callback> callbacks = std::move(_state->waiting);
    _state->waiting.clear();
    // The channel goes first: what it still reports finds no state.
    std::shared_ptr<State> state = std::move(_state);
    state->channel.reset();
    for (Callback const& callback : callbacks) callback(std::nullopt);
}

uint64_t QueueLength::declarations() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _state->declarations;
}

void QueueLength::get(Callback const& callback)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    State& state = *_state;
    if (state.answered && !state.asking && std::chrono::steady_clock::now() - state.when < state.age) {
        callback(state.count);
        return;
    }
    state.waiting.push_back(callback);
    if (state.asking) return;
    state.asking = true;
    try {
        // The broker closed the channel after a failed declaration; a lost
        // connection leaves it unusable too.
        if (state.channel && !state.channel->usable()) state.channel.reset();
        if (!state.channel) state.channel = std::make_unique<AMQP::TcpChannel>(state.connection);
        std::weak_ptr<State> weak = _state;
        uint64_t const serial = ++state.declarations;
        // A result that goes without being settled (its channel gone) counts
        // as failed, so nobody waits for ever.
        state.channel->declareQueue(state.queue, AMQP::passive, AMQP::Table())
            .onSuccess([weak, serial](std::string const&, uint32_t messages, uint32_t) {
                if (auto alive = weak.lock()) alive->settle(serial, messages);
            })
            .onError([weak, serial](char const*) {
                if (auto alive = weak.lock()) alive->settle(serial, std::nullopt);
            })
            .onFinalize([weak, serial] {
                if (auto alive = weak.lock()) alive->settle(serial, std::nullopt);
            });
    } catch (std::exception const&) {
        // No channel on a connection that is down: the count is unknown.
        state.answer(std::nullopt);
    }
}
