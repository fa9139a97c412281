// A lookup's handler that throws: the failure reaches the process's failure
// hook, once, on every way a lookup ends (an answer from the hosts table or
// a server, a time-out, a cancellation, the end of a search), and the
// lookup is over.

#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/handler.h"
#include "support/isolation.h"
#include "support/resolverconfig.h"
#include "dnslib/libev.h"
#include "dnslib/operation.h"
#include "dnslib/resolvconf.h"
#include "support/scriptedserver.h"
#include "event/failure.h"
#include "event/loop.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Testing;

namespace {

// Collects the hook's lines and puts the earlier hook back.
struct Lines {
    // The hook captures this, so the object must stay where it was built for as long as the hook
    // is set. The vector is declared before the saved hook and so is already constructed when the
    // initialiser installs the new one.
    Lines() : previous(Quillmere::Event::setFailureHook([this](char const* text) { lines.emplace_back(text); })) {}
    ~Lines() { Quillmere::Event::setFailureHook(std::move(previous)); }
    std::vector<std::string> sorted() const
    {
        // The order in which lookups end is not part of the test, so lines are compared sorted.
        // Duplicates stay in, so a failure told twice gives an extra line and breaks the
        // comparison.
        std::vector<std::string> copy = lines;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
    std::vector<std::string> lines;
    Quillmere::Event::FailureHook previous;
};

// Throws from whichever callback the lookup ends with, naming it.
class Throwing : public DNS::Handler {
public:
    explicit Throwing(std::string name) : _name(std::move(name)) {}
    void onReceived(DNS::Operation const*, DNS::Response const&) override { fail("answer"); }
    void onTimeout(DNS::Operation const*) override { fail("timeout"); }
    void onCancelled(DNS::Operation const*) override { fail("cancelled"); }
    int calls = 0;

private:
    void fail(char const* how)
    {
        // Counted before the throw, so the tests can check the number of callbacks apart from the
        // number of reported lines.
        ++calls;
        throw std::runtime_error(_name + " " + how);
    }
    std::string _name;
};

struct Resolver {
    Resolver(std::string const& resolv, std::string const& hosts) : adapter(loop.loop(), true)
    {
        // The context gets a pointer to the adapter, which runs on the loop. Members are destroyed
        // in reverse order: context first, then adapter, then loop.
        context = std::make_unique<DNS::Context>(&adapter, configuration(resolv, hosts));
    }
    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter;
    std::unique_ptr<DNS::Context> context;
};

TEST(HandlerFailure, HostsTableLookupsReportTheirHandlersFailure)
{
    // Declared before the resolver, so the hook is still in place while the context is torn down.
    Lines lines;
    Resolver resolver("nameserver 127.12.90.1\noptions timeout:1 attempts:1\n", "192.0.2.5 local.test\n");
    Throwing answered("hosts"), cancelled("local");
    ASSERT_NE(resolver.context->query("local.test", ns_t_a, resolver.context->bits(), &answered), nullptr);
    DNS::Operation* operation = resolver.context->query("local.test", ns_t_a, resolver.context->bits(), &cancelled);
    ASSERT_NE(operation, nullptr);
    // Cancelled before the loop has run. The handler's exception must not leave cancel(), or the
    // test would fail here instead of reaching the loop.
    operation->cancel();
    resolver.loop.run();
    EXPECT_EQ(answered.calls, 1);
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_EQ(lines.sorted(), (std::vector<std::string>{"DNS lookup handler failed: hosts answer",
                                                        "DNS lookup handler failed: local cancelled"}));
}

TEST(HandlerFailure, ServerLookupsReportTheirHandlersFailure)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the scripted name server listens on 127.12.90.1 port 53";
    ScriptedServer server("127.12.90.1", [](Received const& q) -> std::vector<Reply> {
        // No reply at all: with timeout:1 and attempts:1 this lookup ends in onTimeout.
        if (q.name == "silent.test") return {};
        if (q.name == "host.corp.test") return {answer(q, {record(q.name, ns_t_a, 60, aData("192.0.2.7"))})};
        // The hosts file gives gone.test an IPv4 address only, while the lookup below asks for
        // AAAA. The handler is still expected to get an answer, not a time-out.
        if (q.name == "gone.test") return {answer(q, {}, ns_r_nxdomain)};
        return {answer(q, {record(q.name, ns_t_a, 60, aData("192.0.2.8"))})};
    });
    Lines lines;
    Resolver resolver("nameserver 127.12.90.1\noptions timeout:1 attempts:1\nsearch corp.test\n", "192.0.2.9 gone.test\n");
    Throwing answer("server"), timeout("silent"), cancel("remote"), search("search"), known("known");
    auto start = [&](char const* name, DNS::Handler* handler) {
        DNS::Operation* operation = resolver.context->query(name, ns_t_a, resolver.context->bits(), handler);
        // A fatal assertion returns without a value, which a lambda that returns the operation
        // cannot do, hence EXPECT.
        EXPECT_NE(operation, nullptr) << name;
        return operation;
    };
    start("answer.test.", &answer);
    start("silent.test.", &timeout);
    start("cancel.test.", &cancel)->cancel();
    // The only name here without a trailing dot, so the search list applies: "host" becomes
    // host.corp.test, which the server answers. The dotted names are absolute and skip the search.
    start("host", &search);
    // NXDOMAIN for a name the hosts file knows: a made-up empty answer.
    DNS::Operation* gone = resolver.context->query("gone.test.", ns_t_aaaa, resolver.context->bits(), &known);
    EXPECT_NE(gone, nullptr);
    resolver.loop.run();
    for (Throwing const* handler : {&answer, &timeout, &cancel, &search, &known}) EXPECT_EQ(handler->calls, 1);
    EXPECT_EQ(lines.sorted(), (std::vector<std::string>{"DNS lookup handler failed: known answer",
                                                        "DNS lookup handler failed: remote cancelled",
                                                        "DNS lookup handler failed: search answer",
                                                        "DNS lookup handler failed: server answer",
                                                        "DNS lookup handler failed: silent timeout"}));
}

} // namespace
