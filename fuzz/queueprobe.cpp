// What one refusal of the queue probe's declaration says
// (Rabbit::QueueProbe::read()): the broker's reply text, bytes from
// outside, as the whole input, read against the probe's first declaration.
// It never raises. A kind is named only where the text names it: quorum
// and another kind only as the queue's current x-queue-type, absent only by
// the broker's refusal of the probe's kind, classic by that type (or none),
// by the durable or auto_delete flag, or by another connection's lock. The
// declaration's arguments change only where no kind is read, and then by
// exactly one argument, one the text names and the declaration did not
// have, which encodes as the next declaration sends it; the same text read
// again then learns nothing more, so the probe never declares the same
// thing twice.

#include "fuzz.h"

#include "rabbit/queueprobe.h"

#include "amqp/outbuffer.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Quillmere::Rabbit::QueueProbe;

namespace {

using Kind = QueueProbe::Kind;

// RabbitMQ's wording, as the broker's own texts in tests/rabbit/queueprobetest.cpp.
constexpr std::string_view inequivalent = "PRECONDITION_FAILED - inequivalent arg '";
constexpr std::string_view missing = "PRECONDITION_FAILED - invalid arg 'x-queue-type'";
constexpr std::string_view locked = "RESOURCE_LOCKED - ";
constexpr std::string_view currentValue = "received none but current is the value '";

class Collector : public AMQP::OutBuffer {
public:
    void append(const char* data, size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

std::string encoded(AMQP::Table const& table)
{
    Collector collector;
    table.fill(collector);
    return collector.bytes;
}

// The probe's arguments before its first refusal.
AMQP::Table first()
{
    AMQP::Table arguments;
    arguments.set("x-queue-type", AMQP::LongString(QueueProbe::probeKind));
    return arguments;
}

// Whether `text` is a refusal of the argument `key` (RabbitMQ's "inequivalent arg").
bool about(std::string_view text, std::string_view key)
{
    return text.starts_with(inequivalent) && text.substr(inequivalent.size()).starts_with(key) &&
           text.substr(inequivalent.size() + key.size()).starts_with("'");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    AMQP::Table arguments = first();
    std::string const before = encoded(arguments);
    std::optional<Kind> const kind = QueueProbe::read(text, arguments);

    // The same text and arguments say the same.
    AMQP::Table again = first();
    FUZZ_CHECK(QueueProbe::read(text, again) == kind);
    FUZZ_CHECK(encoded(again) == encoded(arguments));

    bool const kindNamed = about(text, "x-queue-type");
    if (kind) {
        FUZZ_CHECK(encoded(arguments) == before);
        switch (*kind) {
        case Kind::quorum:
            FUZZ_CHECK(kindNamed && text.ends_with(" but current is 'quorum'"));
            break;
        case Kind::other:
            FUZZ_CHECK(kindNamed && text.ends_with("'") && text.find(" but current is '") != std::string_view::npos);
            break;
        case Kind::classic:
            FUZZ_CHECK(text.starts_with(locked) || about(text, "durable") || about(text, "auto_delete") ||
                       (kindNamed &&
                        (text.ends_with(" but current is none") || text.ends_with(" but current is 'classic'"))));
            break;
        case Kind::absent:
            FUZZ_CHECK(text.starts_with(missing));
            break;
        case Kind::unknown:
            break;
        }
        return 0;
    }

    // An argument to declare again: one more, named by the text, encodable.
    std::vector<std::string> const keys = arguments.keys();
    FUZZ_CHECK(keys.size() == 2);
    std::string const& added = keys[0] == "x-queue-type" ? keys[1] : keys[0];
    FUZZ_CHECK(added != "x-queue-type" && added != "durable" && added != "auto_delete");
    FUZZ_CHECK(added.size() <= AMQP::ShortString::maximum());
    FUZZ_CHECK(about(text, added));
    FUZZ_CHECK(text.find(currentValue) != std::string_view::npos && text.ends_with("'"));
    std::string const bytes = encoded(arguments);
    FUZZ_CHECK(bytes.size() == arguments.size());
    // Read again with it: nothing more to learn, nothing more added.
    FUZZ_CHECK(QueueProbe::read(text, arguments) == std::optional<Kind>(Kind::unknown));
    FUZZ_CHECK(encoded(arguments) == bytes);
    return 0;
}
