#include "rabbit/queueprobe.h"

#include "amqp/booleanset.h"
#include "amqp/deferred.h"
#include "amqp/flags.h"
#include "amqp/numericfield.h"
#include "amqp/stringfield.h"
#include "amqp/tcpchannel.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace Quillmere::Rabbit {

namespace {

// RabbitMQ's refusals, as it words them.
constexpr std::string_view inequivalent = "PRECONDITION_FAILED - inequivalent arg '";
constexpr std::string_view missing = "PRECONDITION_FAILED - invalid arg 'x-queue-type'";
constexpr std::string_view locked = "RESOURCE_LOCKED - ";
constexpr std::string_view currentIs = " but current is ";
constexpr std::string_view currentValue = "received none but current is the value '";
constexpr std::string_view ofType = "' of type '";

// Declarations at the most: one for each argument that RabbitMQ compares
// before the kind, and some to spare.
constexpr size_t mostDeclarations = 16;

QueueProbe::Kind kindNamed(std::string_view name)
{
    if (name == "quorum") return QueueProbe::Kind::quorum;
    if (name == "classic") return QueueProbe::Kind::classic;
    return QueueProbe::Kind::other;
}

// Sets `key` in `arguments` to `value` of RabbitMQ's type `type`, as a field
// the broker takes as equal (it compares integers of any width alike);
// false for a type this does not write.
bool setTyped(std::string const& key, std::string_view type, std::string_view value, AMQP::Table& arguments)
{
    static constexpr std::string_view integers[] = {"byte",         "short",         "signedint",  "long",
                                                    "unsignedbyte", "unsignedshort", "unsignedint"};
    if (std::find(std::begin(integers), std::end(integers), type) != std::end(integers)) {
        int64_t number = 0;
        auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size()) return false;
        arguments.set(key, AMQP::LongLongField(number));
        return true;
    }
    if (type == "longstr") {
        arguments.set(key, AMQP::LongString(std::string(value)));
        return true;
    }
    if (type == "bool" && (value == "true" || value == "false")) {
        arguments.set(key, AMQP::BooleanSet(value == "true"));
        return true;
    }
    return false;
}

} // namespace

QueueProbe::QueueProbe(AMQP::TcpConnection* connection, std::string_view queue, Done done)
    : _connection(connection), _queue(queue), _done(std::move(done)), _self(std::make_shared<QueueProbe*>(this))
{
    _arguments.set("x-queue-type", AMQP::LongString(probeKind));
    ask();
}

QueueProbe::~QueueProbe() { *_self = nullptr; }

std::optional<QueueProbe::Kind> QueueProbe::read(std::string_view refusal, AMQP::Table& arguments)
{
    if (refusal.substr(0, locked.size()) == locked) return Kind::classic;
    if (refusal.substr(0, missing.size()) == missing) return Kind::absent;
    if (refusal.substr(0, inequivalent.size()) != inequivalent) return Kind::unknown;
    size_t const keyEnd = refusal.find('\'', inequivalent.size());
    if (keyEnd == std::string_view::npos) return Kind::unknown;
    std::string const key(refusal.substr(inequivalent.size(), keyEnd - inequivalent.size()));
    // A quorum queue is durable, and never auto-delete.
    if (key == "durable" || key == "auto_delete") return Kind::classic;
    if (key == "x-queue-type") {
        size_t const at = refusal.rfind(currentIs);
        if (at == std::string_view::npos) return Kind::unknown;
        std::string_view const current = refusal.substr(at + currentIs.size());
        if (current == "none") return Kind::classic;
        if (current.size() < 2 || current.front() != '\'' || current.back() != '\'') return Kind::unknown;
        return kindNamed(current.substr(1, current.size() - 2));
    }
    // Another argument, which the broker compares before the kind: declared
    // again as the queue has it. One the declaration had already is not
    // what the broker says it is, and nothing more can be learnt; nor is a
    // key that no table can hold (longer than the broker's texts are).
    if (key.size() > AMQP::ShortString::maximum() || arguments.contains(key)) return Kind::unknown;
    size_t const valueAt = refusal.find(currentValue, keyEnd);
    size_t const typeAt = refusal.rfind(ofType);
    if (valueAt == std::string_view::npos || typeAt == std::string_view::npos || refusal.back() != '\'' ||
        typeAt < valueAt + currentValue.size()) {
        return Kind::unknown;
    }
    size_t const valueStart = valueAt + currentValue.size();
    std::string_view const value = refusal.substr(valueStart, typeAt - valueStart);
    size_t const typeStart = typeAt + ofType.size();
    std::string_view const type = refusal.substr(typeStart, refusal.size() - 1 - typeStart);
    if (!setTyped(key, type, value, arguments)) return Kind::unknown;
    return std::nullopt;
}

void QueueProbe::ask()
{
    std::shared_ptr<QueueProbe*> self = _self;
    try {
        _channels.push_back(std::make_unique<AMQP::TcpChannel>(_connection));
    } catch (std::exception const& error) {
        return answered(Kind::unknown, error.what());
    }
    AMQP::TcpChannel& channel = *_channels.back();
    // The refusal reaches the declaration; the channel's report of it says
    // no more.
    channel.onError([](char const*) {});
    channel.declareQueue(_queue, AMQP::durable, _arguments)
        .onSuccess([self](std::string const&, uint32_t, uint32_t) {
            // A broker that takes a kind no broker knows says nothing of the
            // queue's.
            if (QueueProbe* probe = *self) probe->answered(Kind::unknown, "the broker took the probe's kind");
        })
        .onError([self](char const* message) {
            QueueProbe* probe = *self;
            if (probe == nullptr) return;
            std::string const text(message != nullptr ? message : "");
            std::optional<Kind> const kind = read(text, probe->_arguments);
            if (!kind && probe->_channels.size() < mostDeclarations) return probe->ask();
            probe->answered(kind, text);
        });
}

void QueueProbe::answered(std::optional<Kind> kind, std::string const& text)
{
    // Once; whoever hears it may end the probe.
    Done done = std::move(_done);
    _done = nullptr;
    if (done) done(kind.value_or(Kind::unknown), text);
}

} // namespace Quillmere::Rabbit
