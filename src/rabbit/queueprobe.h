#pragma once

#include "amqp/table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finds out what kind of queue a named queue is (classic, quorum, or
// another), as far as the broker says: AMQP 0-9-1 reports no queue's kind,
// so it asks through a declaration that the broker refuses, on a channel of
// its own. The declaration names a kind no broker knows (x-queue-type
// "glimmerant-probe"): a queue that does not exist is refused for it and
// never made; one that exists is refused for the first of its properties
// and arguments that differs from the declaration, and the broker's text
// names it and what the queue has (RabbitMQ's wording, read by read()):
//   - x-queue-type: the text says the queue's kind ('quorum', 'classic',
//     'stream'; none: classic);
//   - durable or auto_delete (the declaration is durable and not
//     auto-delete), or RESOURCE_LOCKED (exclusive to another connection):
//     classic, as a quorum queue is none of those;
//   - another argument of the queue (x-expires, x-max-length, a dead-letter
//     exchange: RabbitMQ compares several before the kind): declared again
//     with it as the queue has it (the text says its value and type), on a
//     new channel, as the refusal closes the channel; 16 declarations at
//     the most.
// Anything else (the queue does not exist, the user may not configure it, a
// broker that words its refusals otherwise): unknown, with the broker's
// text. Tested against RabbitMQ 3.10's texts (tests/rabbit/queueprobetest.cpp).
// Each refusal is one line in the broker's own log.
//
// Ownership: the channels are the probe's; the connection is not owned and
// must outlive it. Destroying the probe closes its channel; `done` is never
// called then. Thread safety: the connection's loop thread only. Not
// copyable.

namespace AMQP {
class TcpChannel;
class TcpConnection;
} // namespace AMQP

namespace Quillmere::Rabbit {

class QueueProbe {
public:
    enum class Kind : uint8_t {
        // The broker did not say (see above).
        unknown,
        // The queue does not exist.
        absent,
        classic,
        quorum,
        // Another kind (a stream).
        other,
    };
    // The kind, and the broker's text that said it.
    using Done = std::function<void(Kind kind, std::string const& text)>;

    // The kind no broker knows, with which the probe declares.
    static constexpr char const* probeKind = "glimmerant-probe";

    // Asks about `queue` at once; `done` hears the answer once. REQUIRES:
    // `connection` outlives the probe.
    QueueProbe(AMQP::TcpConnection* connection, std::string_view queue, Done done);
    QueueProbe(QueueProbe const&) = delete;
    QueueProbe& operator=(QueueProbe const&) = delete;
    ~QueueProbe();

    // What one refusal of the probe's declaration says: the kind; or
    // nullopt when it names an argument that the queue has otherwise than
    // `arguments` (the declaration's), which then holds it as the queue
    // has it, to be declared again.
    static std::optional<Kind> read(std::string_view refusal, AMQP::Table& arguments);

private:
    // Declares once more, on a channel of its own.
    void ask();
    void answered(std::optional<Kind> kind, std::string const& text);

    AMQP::TcpConnection* _connection;
    std::string _queue;
    Done _done;
    AMQP::Table _arguments;
    // The channel of the declaration under way last; the earlier ones,
    // closed by their refusals, are kept until the probe goes (a callback
    // of a channel is where the next one is made).
    std::vector<std::unique_ptr<AMQP::TcpChannel>> _channels;
    std::shared_ptr<QueueProbe*> _self;
};

} // namespace Quillmere::Rabbit
