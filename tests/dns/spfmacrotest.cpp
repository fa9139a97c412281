// Macro expansion of SPF domain-specs: the examples of RFC 7208 section 7.4
// (exact expected values), upper-case letters and their URL escaping, the
// escapes, senders without a local part, names longer than 253 characters,
// and delivery from the loop.

#include "dns/spfcontext.h"
#include "dns/spfdomain.h"
#include "dns/spfmacro.h"
#include "event/loop.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

using namespace Quillmere::Dns::Spf2;

namespace {

// Expansion needs no resolver: the context is made without one.
struct Identities {
    // The defaults apply when an argument is left out. A null sender passed on purpose still
    // reaches the context as null, which SendersWithoutALocalPart relies on.
    explicit Identities(char const* ip, char const* sender = "strong-bad@email.example.com", char const* helo = "mail.example.org")
        : context(nullptr, &loop, "checker.example.net", DNS::Ip(ip), helo, sender)
    {
    }

    // Parses the text as a domain-spec and expands it at once, so no loop has to run. The domain
    // argument is what %{d} stands for; the sender, HELO name and client address come from the
    // context.
    std::string spec(char const* text, char const* domain = "email.example.com") const
    {
        return Domain::Spec(text).expand(context, domain, nullptr);
    }

    // Must stay declared before the context, which is given its address: members are built in this
    // order and destroyed in reverse, so the loop exists for as long as the context does.
    Quillmere::Event::ThreadLoop loop;
    Context context;
};

TEST(SpfMacro, ExamplesOfTheRfc)
{
    Identities v4("192.0.2.3");
    struct Case {
        char const* text;
        char const* expected;
    } const cases[] = {
        {"%{s}", "strong-bad@email.example.com"},
        {"%{o}", "email.example.com"},
        {"%{d}", "email.example.com"},
        {"%{d4}", "email.example.com"},
        {"%{d3}", "email.example.com"},
        {"%{d2}", "example.com"},
        {"%{d1}", "com"},
        {"%{dr}", "com.example.email"},
        {"%{d2r}", "example.email"},
        {"%{l}", "strong-bad"},
        {"%{l-}", "strong.bad"},
        {"%{lr}", "strong-bad"},
        {"%{lr-}", "bad.strong"},
        {"%{l1r-}", "strong"},
        {"%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
        {"%{lr-}.lp._spf.%{d2}", "bad.strong.lp._spf.example.com"},
        {"%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
        {"%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
        {"%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
    };
    // Reversal comes before the count, and the count keeps parts from the right. %{d2r} turns
    // email.example.com into com.example.email and keeps example.email; %{l1r-} splits strong-bad
    // at the hyphen, reverses it to bad, strong and keeps strong.
    for (Case const& c : cases) EXPECT_EQ(v4.spec(c.text), c.expected) << c.text;

    // For an IPv6 client %{i} is 32 hex digits with dots between them, zeros written out, and %{v}
    // is ip6 instead of in-addr. The two expectations below are the same digits in opposite order.
    Identities v6("2001:db8::cb01");
    EXPECT_EQ(v6.spec("%{ir}.%{v}._spf.%{d2}"),
              "1.0.b.c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6._spf.example.com");
    EXPECT_EQ(v6.spec("%{i}.example.com"), "2.0.0.1.0.d.b.8.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.c.b.0.1.example.com");
}

TEST(SpfMacro, LettersTransformersAndEscapes)
{
    // The local part holds "&" and "=", which escaping must change to %26 and %3D. The "=" also
    // serves as a delimiter: %{l=} splits jack&jill=up into jack&jill and up.
    Identities ids("192.0.2.3", "jack&jill=up@e8.example.com");
    struct Case {
        char const* text;
        char const* expected;
    } const cases[] = {
        // Upper case: the same value, URL-escaped (RFC 3986 unreserved kept).
        {"%{S}.example.com", "jack%26jill%3Dup%40e8.example.com.example.com"},
        {"%{L}.example.com", "jack%26jill%3Dup.example.com"},
        {"%{O}", "e8.example.com"},
        {"%{h}", "mail.example.org"},
        {"%{H2}", "example.org"},
        {"%{v}.%{i}.example", "in-addr.192.0.2.3.example"},
        // Escapes: a percent sign, a space, an encoded space.
        {"macro%%percent%_%_space%-url-space.example.com", "macro%percent  space%20url-space.example.com"},
        // Only the delimiters written split; parts are joined with dots.
        {"%{l=}.example.com", "jack&jill.up.example.com"},
        {"%{o-.}", "e8.example.com"},
        {"%{lr=}.example.com", "up.jack&jill.example.com"},
        {"%{l1=}.example.com", "up.example.com"},
        {"%{d128}", "email.example.com"},
        // The literal end keeps its trailing dot.
        {"%{d1}.example.com.", "com.example.com."},
    };
    // A count larger than the number of parts keeps them all, as %{d128} does with three labels.
    // %{l1=} keeps the rightmost part, up.
    for (Case const& c : cases) EXPECT_EQ(ids.spec(c.text), c.expected) << c.text;

    // The letters of explanations: client address, checking host, time.
    std::string out;
    // The flag true admits the letters c, r and t, which a macro built with false refuses. That is
    // why these macros are built directly and do not go through spec().
    Macro::Expand("%{c}", true).expand(ids.context, "example.com", nullptr, out);
    // The argument out += " " appends the space first and then passes the same string on. The
    // expected text holds both results, so expand() has to append to its output and not replace
    // it.
    Macro::Expand("%{r}", true).expand(ids.context, "example.com", nullptr, out += " ");
    EXPECT_EQ(out, "192.0.2.3 checker.example.net");
    Identities v6("2001:db8::cb01");
    std::string client;
    // Here the IPv6 address is in its usual short form, unlike the dotted digits %{i} gives for
    // the same client.
    Macro::Expand("%{c}", true).expand(v6.context, "example.com", nullptr, client);
    EXPECT_EQ(client, "2001:db8::cb01");
    std::string now;
    long before = static_cast<long>(std::time(nullptr));
    Macro::Expand("%{t}", true).expand(ids.context, "example.com", nullptr, now);
    // The clock is read before the expansion, so the result cannot be smaller unless the clock is
    // set back. The upper bound leaves five seconds for a slow run.
    EXPECT_GE(std::stol(now), before);
    EXPECT_LE(std::stol(now), before + 5);

    // Without validated names the letter p is "unknown".
    EXPECT_EQ(ids.spec("%{p}.example.com"), "unknown.example.com");
}

TEST(SpfMacro, SendersWithoutALocalPart)
{
    struct Case {
        char const* sender;
        char const* expected; // %{s} %{l} %{o}
    } const cases[] = {
        {"", "postmaster@mail.example.org postmaster mail.example.org"},
        {nullptr, "postmaster@mail.example.org postmaster mail.example.org"},
        {"@example.com", "postmaster@example.com postmaster example.com"},
        {"example.com", "example.com postmaster example.com"},
        {"a@b@example.com", "a@b@example.com a b@example.com"},
    };
    for (Case const& c : cases) {
        // An empty or null sender takes its domain from the default HELO name, mail.example.org.
        // The sender example.com has no "@": %{s} leaves it as it is, while %{l} still gives
        // postmaster.
        Identities ids("192.0.2.3", c.sender);
        std::string out;
        // The 14 is the length of the text: three macros of four characters and two spaces.
        Macro::String("%{s} %{l} %{o}", 14).expand(ids.context, "x.example", nullptr, out);
        EXPECT_EQ(out, c.expected) << (c.sender != nullptr ? c.sender : "(null)");
    }
    EXPECT_THROW(Context(nullptr, nullptr, nullptr, DNS::Ip("192.0.2.3"), "helo", "s@example.com"), std::invalid_argument);
}

TEST(SpfMacro, LongNamesLoseLabelsFromTheLeft)
{
    // Makes a label of 63 characters, the longest DNS allows. The differing last letter shows
    // which labels are left after shortening.
    auto label = [](char last) { return std::string(62, 'x') + last; };
    // 4 labels of 63, their dots and "example.com": 267 characters.
    std::string helo = label('a') + "." + label('b') + "." + label('c') + "." + label('d') + ".example.com";
    // Stops the test here if the sum is off, since the expectations below depend on the name being
    // over the limit.
    ASSERT_EQ(helo.size(), 267u);
    Identities ids("192.0.2.3", "", helo.c_str());
    std::string expanded = ids.spec("%{h}");
    // Whole labels go, not single characters: dropping the first label and its dot takes 64 from
    // 267 and leaves 203, which is under 253, so nothing more is removed.
    EXPECT_EQ(expanded, label('b') + "." + label('c') + "." + label('d') + ".example.com");
    EXPECT_EQ(expanded.size(), 203u);

    // 253 characters and a trailing dot fit.
    std::string prefix = label('a') + "." + label('b') + "." + label('c') + "." + std::string(53, 'y');
    // The prefix has 3 * 64 + 53 = 245 characters. With ".example." that makes 254, of which the
    // trailing dot does not count towards the 253.
    Identities exact("192.0.2.3", "", prefix.c_str());
    std::string fits = exact.spec("%{h}.example.");
    EXPECT_EQ(fits, prefix + ".example.");
    EXPECT_EQ(fits.size(), 254u);
    // One more character drops the first label.
    Identities over("192.0.2.3", "", ("z" + prefix).c_str());
    // Now 254 characters stand before the trailing dot, one too many. The string behind this HELO
    // name was a temporary that is already gone, so the context must have kept its own copy.
    EXPECT_EQ(over.spec("%{h}.example."), label('b') + "." + label('c') + "." + std::string(53, 'y') + ".example.");
}

TEST(SpfMacro, DeliveredFromTheLoopOnly)
{
    Identities ids("192.0.2.3");
    std::vector<std::string> delivered;
    Domain::Spec literal("example.com");
    Domain::Spec macro("%{d}");
    // A name without macros needs no expansion, yet it too must wait for the loop. The callback
    // stores the characters in a string of its own.
    literal.evaluate(ids.context, "email.example.com", [&](char const* name) { delivered.emplace_back(name); });
    macro.evaluate(ids.context, "email.example.com", [&](char const* name) { delivered.emplace_back(name); });
    Macro::Expand reversed("%{ir}", false);
    reversed.evaluate(ids.context, "email.example.com", [&](char const* name) { delivered.emplace_back(name); });
    // A callback run from inside evaluate() would show up here, before the loop has had a turn.
    EXPECT_TRUE(delivered.empty());
    ids.loop.run();
    // Sorted because the test does not fix the order in which the three names arrive.
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (std::vector<std::string>{"3.2.0.192", "email.example.com", "example.com"}));

    // A task still waiting when its context goes never runs.
    bool ran = false;
    {
        Context context(nullptr, &ids.loop, "checker", DNS::Ip("192.0.2.3"), "helo", "s@example.com");
        // The context ends with this block while the loop lives on, so the task is still queued
        // when its owner goes. The flag is declared outside the block to remain readable
        // afterwards.
        context.tick([&] { ran = true; });
    }
    // Gives the loop the chance to run the task, without which the check below would prove
    // nothing.
    ids.loop.run();
    EXPECT_FALSE(ran);
}

} // namespace
