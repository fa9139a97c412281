// The input queue as scripts/run makes sure of it before the daemon starts:
// `glimmerant-request --queue NAME --ensure`. A queue that is there stays as
// it is, whatever its kind and arguments (a reader may have made a quorum
// queue of that name, or one with a length limit), and the run goes on; a
// missing one is declared, classic or, with --quorum, a quorum queue; a
// name the broker will not make is refused with the broker's text (exit
// status 1, as a refused --declare).

#include "amqp/flags.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "servicefixture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using AppTest::ServiceTest;

namespace {

AMQP::Table quorum()
{
    AMQP::Table arguments;
    arguments["x-queue-type"] = "quorum";
    return arguments;
}

AMQP::Table limited()
{
    AMQP::Table arguments;
    arguments["x-max-length"] = int32_t(10);
    arguments["x-overflow"] = "reject-publish";
    return arguments;
}

} // namespace

TEST_F(ServiceTest, TheRunLeavesAQueueThatIsThereAsItIsAndMakesOneThatIsNot)
{
    struct Case {
        char const* what;
        std::optional<AMQP::Table> there; // the queue before, declared durable with these arguments; none: missing
        bool quorumAsked;                 // --quorum
        AMQP::Table after;                // the arguments the broker takes as the same queue afterwards
    };
    std::vector<Case> const cases{
        {"missing", std::nullopt, false, AMQP::Table()},
        {"missing, --quorum", std::nullopt, true, quorum()},
        {"classic", AMQP::Table(), false, AMQP::Table()},
        {"quorum", quorum(), false, quorum()},
        {"classic with a length limit", limited(), false, limited()},
        {"classic, --quorum", AMQP::Table(), true, AMQP::Table()},
    };

    std::vector<std::string> names;
    // Each on a channel of its own: a refusal closes the one it came on.
    auto const declare = [&](std::string const& name, AMQP::Table const& arguments) {
        AMQP::TcpChannel channel(connection.get());
        std::optional<std::string> error;
        bool declared = false;
        channel.declareQueue(name, AMQP::durable, arguments)
            .onSuccess([&](std::string const&, uint32_t, uint32_t) { declared = true; })
            .onError([&](char const* message) { error = message; });
        runUntil([&] { return declared || error.has_value(); });
        return declared ? std::string() : error.value_or("no answer");
    };
    // None expires (the client declares none that does): all go at the end,
    // however the test ends.
    struct Removal {
        std::function<void()> run;
        ~Removal() { run(); }
    } const removal{[&] {
        AMQP::TcpChannel channel(connection.get());
        size_t removed = 0;
        for (std::string const& name : names) {
            channel.removeQueue(name, 0)
                .onSuccess([&](uint32_t) { ++removed; })
                .onError([&](char const*) { ++removed; });
        }
        runUntil([&] { return removed == names.size(); });
    }};

    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        names.push_back(RabbitTest::uniqueName("app-ensured"));
        std::string const& name = names.back();
        if (c.there) {
            ASSERT_EQ(declare(name, *c.there), "") << "the broker on 127.0.0.1:5672";
        }

        std::vector<std::string> arguments{GLIMMERANT_REQUEST, "--address", RabbitTest::brokerAddress(), "--queue",
                                           name, "--ensure"};
        if (c.quorumAsked) arguments.push_back("--quorum");
        AppTest::Ran const ran = AppTest::run(arguments);
        EXPECT_EQ(ran.status, 0) << ran.errors;
        EXPECT_EQ(ran.output, "queue " + name + " is there, 0 message(s) waiting\n");
        EXPECT_EQ(ran.errors, "");
        // The broker refuses a declaration that differs in kind or arguments
        // from the queue that is there.
        EXPECT_EQ(declare(name, c.after), "");
    }

    // A name the broker keeps for itself: not there, and not made.
    std::string const reserved = "amq." + RabbitTest::uniqueName("app-ensured");
    AppTest::Ran const refused = AppTest::run(
        {GLIMMERANT_REQUEST, "--address", RabbitTest::brokerAddress(), "--queue", reserved, "--ensure"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("ACCESS_REFUSED"), std::string::npos) << refused.errors;
    EXPECT_EQ(refused.output, "");
}
