// What kind of queue a named queue is, as the broker says it
// (rabbit/queueprobe.h): against the local broker, and the broker's texts
// as RabbitMQ 3.10 words them.

#include "brokerfixture.h"

#include "rabbit/queueprobe.h"

#include "amqp/booleanset.h"
#include "amqp/flags.h"
#include "amqp/numericfield.h"
#include "amqp/stringfield.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::Rabbit::QueueProbe;
using namespace RabbitTest;

namespace {

using Kind = QueueProbe::Kind;

// Turns a kind into a word so that EXPECT_STREQ prints "quorum" or "absent" on a mismatch instead
// of a bare number; both tests below compare kinds through it.
char const* name(Kind kind)
{
    // No default label, so a compiler that checks enum switches can point here when a kind is
    // added.
    switch (kind) {
    case Kind::unknown: return "unknown";
    case Kind::absent: return "absent";
    case Kind::classic: return "classic";
    case Kind::quorum: return "quorum";
    case Kind::other: return "other";
    }
    // Reached only by a value outside the enumerators above.
    return "?";
}

} // namespace

// Queues of each kind, with the arguments that RabbitMQ compares before
// the kind (each one then declared again as the queue has it) and after it,
// transient and auto-delete ones, one exclusive to another connection, and
// one that does not exist, which the probe does not make.
TEST(QueueProbeTest, TellsTheKindOfEveryQueueThroughTheBroker)
{
    AMQP::Table quorum;
    quorum["x-queue-type"] = "quorum";
    // Arguments that a classic and a quorum queue both accept. The values differ in field type on
    // purpose of coverage: 32-bit and 64-bit integers, strings (one of them empty) and a boolean,
    // each of which the probe has to hand back in a form the broker takes as equal.
    AMQP::Table limits;
    limits["x-expires"] = int32_t(60000);
    limits["x-message-ttl"] = int32_t(600000);
    limits["x-max-length"] = int32_t(6);
    limits["x-max-length-bytes"] = AMQP::LongLongField(1 << 20);
    limits["x-overflow"] = "reject-publish";
    limits["x-dead-letter-exchange"] = "";
    limits["x-dead-letter-routing-key"] = "elsewhere";
    limits["x-single-active-consumer"] = AMQP::BooleanSet(true);
    // Copied before the additions, so that the arguments meant for classic queues never reach the
    // quorum declaration, which starts from `limits` again.
    AMQP::Table classicLimits = limits;
    classicLimits["x-max-priority"] = AMQP::Int8Field(5);
    classicLimits["x-queue-mode"] = "lazy";
    AMQP::Table quorumLimits = limits;
    quorumLimits["x-queue-type"] = "quorum";
    quorumLimits["x-delivery-limit"] = int32_t(2);
    AMQP::Table namedClassic;
    namedClassic["x-queue-type"] = "classic";
    // A kind that the broker knows but QueueProbe has no enumerator for, hence Kind::other below.
    AMQP::Table stream;
    stream["x-queue-type"] = "stream";

    struct Case {
        char const* what;
        int flags;
        AMQP::Table arguments;
        Kind kind;
    };
    // The position in this table matters: names[i] is the queue declared for cases[i]. The quorum
    // and stream rows are durable because RabbitMQ refuses to declare those kinds otherwise.
    std::vector<Case> const cases = {
        {"classic", AMQP::durable, {}, Kind::classic},
        {"classic, its kind named", AMQP::durable, namedClassic, Kind::classic},
        {"classic with limits", AMQP::durable, classicLimits, Kind::classic},
        {"transient classic", 0, {}, Kind::classic},
        {"auto-delete classic", AMQP::durable | AMQP::autodelete, {}, Kind::classic},
        {"quorum", AMQP::durable, quorum, Kind::quorum},
        {"quorum with limits", AMQP::durable, quorumLimits, Kind::quorum},
        {"stream", AMQP::durable, stream, Kind::other},
    };

    Loop loop;
    Connection connection(loop);
    Client client(connection.get());
    // Holds a queue exclusive to it.
    Connection other(loop);
    // An exclusive queue is locked to the connection that declared it, so it has to come from a
    // second connection; declared on the first one, it would be open to the probes.
    AMQP::TcpChannel otherChannel(other.get());
    std::string const exclusive = uniqueName("probe-exclusive");
    std::string const absent = uniqueName("probe-absent");
    std::vector<std::string> names;
    // Keyed by queue name because the probes may answer in any order; a second answer for one
    // queue would replace the first and not raise the count.
    std::map<std::string, std::pair<Kind, std::string>> found;
    // Keeps every probe until the test ends, so none is destroyed from within its own callback.
    std::vector<std::unique_ptr<QueueProbe>> probes;
    std::optional<std::string> stillAbsent;
    size_t declared = 0;

    std::unique_ptr<AMQP::TcpChannel> check;
    // Starts one probe. The callback holds its own copy of the queue name, as it runs after this
    // call has returned. The last of ten answers (eight cases, the exclusive queue and the absent
    // one) starts the final check.
    auto const probe = [&](std::string const& queue) {
        auto const heard = [&, queue](Kind kind, std::string const& text) {
            found[queue] = {kind, text};
            if (found.size() < cases.size() + 2) return;
            // The absent one was not made.
            check = std::make_unique<AMQP::TcpChannel>(connection.get());
            check->onError([](char const*) {});
            // A passive declaration only asks whether the queue exists. For a missing one the
            // broker closes the channel with an error, so the question gets a channel of its own
            // and leaves the client's usable for the cleanup.
            check->declareQueue(absent, AMQP::passive, AMQP::Table())
                .onSuccess([&](std::string const&, uint32_t, uint32_t) {
                    stillAbsent = "declared";
                    loop.stop();
                })
                .onError([&](char const* message) {
                    stillAbsent = message;
                    loop.stop();
                });
        };
        probes.push_back(std::make_unique<QueueProbe>(connection.get(), queue, heard));
    };
    auto declaredOne = [&] {
        // Waits for nine declarations, the eight cases and the exclusive queue, so that no probe
        // can find a queue absent merely because it was not made yet.
        if (++declared < cases.size() + 1) return;
        for (std::string const& queue : names) probe(queue);
        probe(exclusive);
        probe(absent);
    };
    for (Case const& c : cases) {
        names.push_back(uniqueName("probe"));
        client.channel.declareQueue(names.back(), c.flags, c.arguments)
            .onSuccess([&](std::string const&, uint32_t, uint32_t) { declaredOne(); });
    }
    otherChannel.declareQueue(exclusive, AMQP::exclusive, AMQP::Table())
        .onSuccess([&](std::string const&, uint32_t, uint32_t) { declaredOne(); });

    ASSERT_TRUE(loop.run()) << "probes answered: " << found.size() << "; " << ::testing::PrintToString(client.errors);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_STREQ(name(found[names[i]].first), name(cases[i].kind)) << found[names[i]].second;
    }
    // RabbitMQ has exclusive queues of the classic kind only, so the refusal to touch a locked
    // queue is enough to tell.
    EXPECT_STREQ(name(found[exclusive].first), "classic") << found[exclusive].second;
    EXPECT_STREQ(name(found[absent].first), "absent") << found[absent].second;
    ASSERT_TRUE(stillAbsent.has_value());
    // rfind with position 0 tries only the start of the text, so this checks the prefix.
    EXPECT_EQ(stillAbsent->rfind("NOT_FOUND", 0), 0u) << *stillAbsent;
    // The exclusive queue needs no removal: it goes when its connection closes.
    for (std::string const& queue : names) client.channel.removeQueue(queue, 0);
    client.channel.close().onFinalize([&] {
        connection.get()->close();
        other.get()->close();
    });
    EXPECT_TRUE(loop.run());
}

// The broker's texts, as RabbitMQ 3.10 words its refusals of the probe's
// declaration (recorded from it), and texts it does not write.
TEST(QueueProbeTest, ReadsTheBrokersRefusals)
{
    std::string const head = "PRECONDITION_FAILED - inequivalent arg ";
    std::string const where = " for queue 'q' in vhost '/': ";
    struct Case {
        std::string refusal;
        // Empty means that read() has to return no value: it has put the argument into the table
        // and the declaration is to be tried again. A kind ends the probing.
        std::optional<Kind> kind;
        // The argument added, as the table prints it, where one is.
        std::string added;
    };
    // The probe declares a durable queue that is not auto-delete, of a kind the broker does not
    // support. A mismatch in either flag therefore points to a classic queue, and the complaint
    // about the unsupported kind itself to a queue that does not exist.
    std::vector<Case> const cases = {
        {head + "'x-queue-type'" + where + "received 'glimmerant-probe' but current is 'quorum'", Kind::quorum, ""},
        {head + "'x-queue-type'" + where + "received 'glimmerant-probe' but current is 'classic'", Kind::classic, ""},
        {head + "'x-queue-type'" + where + "received 'glimmerant-probe' but current is 'stream'", Kind::other, ""},
        {head + "'x-queue-type'" + where +
             "received the value 'glimmerant-probe' of type 'longstr' but current is none",
         Kind::classic, ""},
        {head + "'durable'" + where + "received 'true' but current is 'false'", Kind::classic, ""},
        {head + "'auto_delete'" + where + "received 'false' but current is 'true'", Kind::classic, ""},
        {"RESOURCE_LOCKED - cannot obtain exclusive access to locked queue 'q' in vhost '/'", Kind::classic, ""},
        {"PRECONDITION_FAILED - invalid arg 'x-queue-type' for queue 'q' in vhost '/': \"unsupported queue type "
         "'glimmerant-probe'\"",
         Kind::absent, ""},
        {head + "'x-expires'" + where + "received none but current is the value '60000' of type 'signedint'",
         std::nullopt, "numeric(60000)"},
        {head + "'x-overflow'" + where + "received none but current is the value 'reject-publish' of type 'longstr'",
         std::nullopt, "string(reject-publish)"},
        // A value with a quote: read up to the type.
        {head + "'x-dead-letter-exchange'" + where +
             "received none but current is the value 'it's' of type 'longstr'",
         std::nullopt, "string(it's)"},
        {head + "'x-single-active-consumer'" + where + "received none but current is the value 'true' of type 'bool'",
         std::nullopt, "booleanset(1,0,0,0,0,0,0,0)"},
        {head + "'x-max-length'" + where + "received none but current is the value '6x' of type 'signedint'",
         Kind::unknown, ""},
        {head + "'x-message-ttl'" + where + "received none but current is the value '1.5' of type 'double'",
         Kind::unknown, ""},
        // A key longer than a field table holds (longer than any text the
        // broker sends): not one to declare again.
        {head + "'" + std::string(256, 'k') + "'" + where +
             "received none but current is the value '6' of type 'signedint'",
         Kind::unknown, ""},
        {"ACCESS_REFUSED - access to queue 'q' in vhost '/' refused for user 'u'", Kind::unknown, ""},
        {"", Kind::unknown, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.refusal);
        AMQP::Table arguments;
        // The table starts with this one argument, as the baseline for the size check below.
        arguments.set("x-queue-type", AMQP::LongString(QueueProbe::probeKind));
        std::optional<Kind> const kind = QueueProbe::read(c.refusal, arguments);
        EXPECT_EQ(kind.has_value(), c.kind.has_value());
        if (kind && c.kind) {
            EXPECT_STREQ(name(*kind), name(*c.kind));
        }
        // One key means that read() left the table alone, two that it added exactly the argument
        // named in the refusal.
        EXPECT_EQ(arguments.keys().size(), c.added.empty() ? 1u : 2u);
        if (!c.added.empty()) {
            // The marker is 6 characters long, so `start` is the first character of the key: from
            // "inequivalent arg 'x-expires' for" the next quote ends it at x-expires.
            size_t const start = c.refusal.find(" arg '") + 6;
            std::string const key = c.refusal.substr(start, c.refusal.find('\'', start) - start);
            ASSERT_TRUE(arguments.contains(key));
            std::ostringstream printed;
            // The printed form shows the field's type along with its value, so a number stored as
            // a string would fail here.
            arguments.get(key).output(printed);
            EXPECT_EQ(printed.str(), c.added);
        }
    }
    // An argument the declaration had already: nothing more is learnt.
    AMQP::Table arguments;
    // Asking for another try here could repeat without end, since the same argument would be
    // refused again; the answer has to be final.
    arguments.set("x-expires", AMQP::LongLongField(60000));
    EXPECT_EQ(QueueProbe::read(head + "'x-expires'" + where + "received '60000' but current is '60001'", arguments),
              std::optional<Kind>(Kind::unknown));
}
