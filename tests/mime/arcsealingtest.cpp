// ARC sealing: the next set made from a message and its chain (the
// ARC-Message-Signature and ARC-Seal signers, Object::resign in its three
// forms), the removal of a hop's newest sets (Object::unresign) and of
// forged Authentication-Results fields on arrival. The chains are checked
// by dkimpy's arc_verify with the test key.

#include "archelpers.h"

#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/authenticationresults.h"
#include "dns/context.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using ArcTest::Message;

namespace {

char const Plain[] = "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=ann@example.org\r\n"
                     "DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=AAAA; b=BBBB\r\n"
                     "From: Ann <ann@example.org>\r\n"
                     "To: bob@example.net\r\n"
                     "Subject: Quarterly   report\r\n"
                     "X-Mailer: something\r\n"
                     "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\n"
                     "\r\n"
                     "Line with trailing blanks   \r\n"
                     "\r\n\r\n";

AuthenticationResults results(std::string const& text)
{
    return AuthenticationResults(text.data(), text.size(), true);
}

// The names of the header's lines, top first, joined by ",".
std::string names(Header const& header)
{
    std::string text;
    for (size_t i = 0; i < header.size(); ++i) {
        text += (i ? "," : "") + std::string(header[i].key().data(), header[i].key().size());
    }
    return text;
}

// A line's value, unfolded.
std::string value(Header const& header, size_t index)
{
    std::string text(header[index].value().data(), header[index].value().size());
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
    return text;
}

// Seals a message without a chain: no keys are needed.
std::string sealedOnce(std::string const& text, DkimKey const& key, std::string const& hop)
{
    Message message(text);
    ArcSignatures const signatures(message.object);
    ArcPublicKeys const keys;
    std::string reason;
    EXPECT_TRUE(message.object.resign(Capabilities::standard(), signatures, keys, key, results(hop), 0, false, &reason))
        << reason;
    return ArcTest::written(message.object);
}

} // namespace

// Two hops seal in turn: cv=none, then cv=pass over the first set, whose
// keys come from the scripted server. dkimpy accepts both chains.
TEST(ArcSealing, TwoHopsSealAChainThatVerifies)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    DkimKey const first = ArcTest::key("arc");
    std::string const once = sealedOnce(Plain, first, "mx.example.org; spf=pass smtp.mailfrom=ann@example.org");
    Message const sealed(once);
    Header const& header = sealed.object.header();
    ASSERT_EQ(names(header), "ARC-Seal,ARC-Message-Signature,ARC-Authentication-Results,Authentication-Results,"
                             "DKIM-Signature,From,To,Subject,X-Mailer,Date");
    ArcSealSignature const seal(header[0].value().data(), header[0].value().size());
    EXPECT_EQ(seal.instance(), 1);
    EXPECT_EQ(seal.tag("cv"), "none");
    EXPECT_EQ(value(header, 2), "i=1;mx.example.org; spf=pass smtp.mailfrom=ann@example.org");

    std::vector<std::string> asked;
    ArcTest::Zone const zone{{"arc._domainkey.example.org", {ArcTest::record()}}};
    auto const twice = ArcTest::withKeys("127.32.1.1", zone, [&once] {
        Message message(once);
        Quillmere::Dns::Context context;
        std::string reason;
        DkimKey const second = ArcTest::key("hop", "example.net");
        bool const done = message.object.resign(context, Capabilities::standard(), second,
                                                results("relay.example.net; arc=pass"), 0, false, &reason);
        return done ? ArcTest::written(message.object) : "failed: " + reason;
    }, &asked);
    ASSERT_TRUE(twice.ok) << twice.output;
    ASSERT_EQ(twice.output.rfind("failed", 0), std::string::npos) << twice.output;
    EXPECT_EQ(asked, std::vector<std::string>{"arc._domainkey.example.org"});

    Message const resealed(twice.output);
    Header const& top = resealed.object.header();
    ArcSealSignature const newest(top[0].value().data(), top[0].value().size());
    EXPECT_EQ(newest.instance(), 2);
    EXPECT_EQ(newest.tag("cv"), "pass");

    auto const verdicts =
        ArcTest::arcVerified({once, twice.output}, {"arc._domainkey.example.org", "hop._domainkey.example.net"});
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].substr(0, 5), "pass ") << verdicts[0];
    EXPECT_EQ(verdicts[1].substr(0, 5), "pass ") << verdicts[1];
}

// What the two signers write: the message signature signs the default
// fields and the DKIM signatures bottom-up (never an ARC field, never
// another name), always relaxed/relaxed, with x= only for an expiry; the
// seal carries i, a, s, d, cv, t and b only. dkimpy accepts both forms.
TEST(ArcSealing, WritesTheTagsOfBothFields)
{
    struct Case {
        int64_t expire;
        bool oversign;
        std::vector<std::string> tags;
        std::vector<std::string> names;
    } const cases[] = {
        {0,
         false,
         {"i", "a", "q", "c", "t", "s", "d", "h", "bh", "b"},
         {"Date", "Subject", "To", "From", "DKIM-Signature"}},
        {1900000000,
         true,
         {"i", "a", "q", "c", "t", "s", "d", "h", "x", "bh", "b"},
         {"Date", "Date", "Subject", "Subject", "To", "To", "From", "From", "DKIM-Signature", "DKIM-Signature"}},
    };
    std::vector<std::string> texts;
    for (auto const& c : cases) {
        Message message(Plain);
        ArcSignatures const signatures(message.object);
        ASSERT_TRUE(message.object.resign(Capabilities::standard(), signatures, ArcPublicKeys(), ArcTest::key("arc"),
                                          results("mx.example.org; spf=pass"), c.expire, c.oversign));
        Header const& header = message.object.header();
        ArcMessageSignature const signature(header[1].value().data(), header[1].value().size(), true);
        EXPECT_EQ(signature.order(), c.tags);
        EXPECT_EQ(signature.headers().names(), c.names);
        EXPECT_EQ(signature.canonicalization(), "relaxed/relaxed");
        EXPECT_EQ(signature.querymethods(), "dns/txt");
        EXPECT_EQ(signature.domain(), "example.org");
        EXPECT_EQ(signature.expiration(), c.expire ? std::to_string(c.expire) : "");
        ArcSealSignature const seal(header[0].value().data(), header[0].value().size());
        EXPECT_EQ(seal.order(), (std::vector<std::string>{"i", "a", "s", "d", "cv", "t", "b"}));
        texts.push_back(ArcTest::written(message.object));
    }
    for (auto const& verdict : ArcTest::arcVerified(texts, {"arc._domainkey.example.org"})) {
        EXPECT_EQ(verdict.substr(0, 5), "pass ") << verdict;
    }
}

// Whatever stops a seal leaves the message as it was, with the reason.
TEST(ArcSealing, RefusesWhatCannotBeSealed)
{
    ArcPublicKeys failed;
    failed.error("example.org", "arc", "Permanent error fetching DNS", false);
    std::string const sealed = sealedOnce(Plain, ArcTest::key("arc"), "mx.example.org; spf=pass");
    AuthenticationResults nameless("mx.example.org");
    nameless.append(AuthenticationResult("", "pass"));
    struct Case {
        std::string name;
        std::string message;
        ArcPublicKeys keys;
        AuthenticationResults results;
        std::string reason;
    } const cases[] = {
        {"a set missing", ArcTest::set(3, "pass") + ArcTest::set(1, "none") + Plain, failed,
         results("mx.example.org; none"), "Could not determine ordering: we miss a header in the arc header set"},
        {"nothing to sign", "X-Only: x\r\n\r\nbody\r\n", ArcPublicKeys(), results("mx.example.org; none"),
         "field name requires at least one character"},
        {"results that do not read back", Plain, ArcPublicKeys(), nameless, "error in authentication result"},
        {"keys never asked for", sealed, ArcPublicKeys(), results("mx.example.org; none"),
         "not enough public keys to determine validity"},
        {"fifty sets", ArcTest::chain(50) + Plain, failed, results("mx.example.org; none"), "the ARC chain is full"},
    };
    for (auto const& c : cases) {
        Message message(c.message);
        std::string const before = ArcTest::written(message.object);
        ArcSignatures const signatures(message.object);
        std::string reason;
        EXPECT_FALSE(message.object.resign(Capabilities::standard(), signatures, c.keys, ArcTest::key("arc"), c.results,
                                           0, false, &reason))
            << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(ArcTest::written(message.object), before) << c.name;
    }
    // Below the limit a chain that fails is still sealed, with cv=fail.
    Message message(ArcTest::chain(49) + Plain);
    ArcSignatures const signatures(message.object);
    ASSERT_TRUE(message.object.resign(Capabilities::standard(), signatures, failed, ArcTest::key("arc"),
                                      results("mx.example.org; none"), 0, false));
    ArcSealSignature const seal(message.object.header()[0].value().data(), message.object.header()[0].value().size());
    EXPECT_EQ(seal.instance(), 50);
    EXPECT_EQ(seal.tag("cv"), "fail");
}

// A chain that does not validate is sealed all the same, with cv=fail: a
// key that does not exist, and a set whose results were changed after it
// was sealed (its seal no longer verifies, for dkimpy too).
TEST(ArcSealing, SealsAFailedChainWithCvFail)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    std::string const unknownKey = sealedOnce(Plain, ArcTest::key("gone"), "mx.example.org; spf=pass");
    std::string changed = sealedOnce(Plain, ArcTest::key("arc"), "mx.example.org; spf=pass");
    changed.replace(changed.find("i=1;mx.example.org; spf=pass"), 28, "i=1;mx.example.org; spf=fail");
    ArcTest::Zone const zone{{"arc._domainkey.example.org", {ArcTest::record()}},
                             {"gone._domainkey.example.org", {"", 3}}};
    auto const result = ArcTest::withKeys("127.32.3.1", zone, [&] {
        std::string out;
        Quillmere::Dns::Context context;
        for (auto const& text : {unknownKey, changed}) {
            Message message(text);
            std::string reason;
            if (!message.object.resign(context, Capabilities::standard(), ArcTest::key("hop", "example.net"),
                                       results("relay.example.net; arc=fail"), 0, false, &reason)) {
                return "failed: " + reason;
            }
            Header const& header = message.object.header();
            ArcSealSignature const seal(header[0].value().data(), header[0].value().size());
            out += std::to_string(seal.instance()) + " " + seal.tag("cv") + "\n";
        }
        return out;
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "2 fail\n2 fail\n");
    auto const verdicts = ArcTest::arcVerified({changed}, {"arc._domainkey.example.org"});
    EXPECT_EQ(verdicts.at(0).substr(0, 5), "fail ") << verdicts.at(0);
}

// unresign takes off the run of newest sets whose results name one of the
// given hops, and nothing below a set of another hop.
TEST(ArcSealing, UnresignRemovesTheNewestSetsOfItsHops)
{
    ArcPublicKeys failed;
    failed.error("example.org", "arc", "Permanent error fetching DNS", false);
    std::string const once = sealedOnce(Plain, ArcTest::key("arc"), "mx.example.org; spf=pass");
    Message second(once);
    {
        ArcSignatures const signatures(second.object);
        ASSERT_TRUE(second.object.resign(Capabilities::standard(), signatures, failed, ArcTest::key("arc"),
                                         results("relay.example.net; arc=pass"), 0, false));
    }
    std::string const twice = ArcTest::written(second.object);
    std::string const rest = "Authentication-Results,DKIM-Signature,From,To,Subject,X-Mailer,Date";
    std::string const set = "ARC-Seal,ARC-Message-Signature,ARC-Authentication-Results,";
    struct Case {
        std::string message;
        std::vector<std::string> hops;
        std::string names;
    } const cases[] = {
        {twice, {"relay.example.net"}, set + rest},
        {twice, {"mx.example.org", "relay.example.net"}, rest},
        {twice, {"mx.example.org"}, set + set + rest},
        {twice, {"MX.example.org", "relay.example.net."}, set + set + rest},
        {twice, {}, set + set + rest},
        {once, {"mx.example.org"}, rest},
        // A chain that cannot be ordered stays whole.
        {"ARC-Seal: i=1; a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=AAAA\r\n" + once, {"mx.example.org"},
         "ARC-Seal," + set + rest},
    };
    for (auto const& c : cases) {
        Message message(c.message);
        message.object.unresign(c.hops);
        EXPECT_EQ(names(message.object.header()), c.names) << c.hops.size();
    }
}

// Authentication-Results fields that carry our own identifier on arrival
// are forged (RFC 8601 section 5): a receiver removes them before its own
// checks add theirs, so that sealing by identifier seals its own results
// and never results that came with the message.
TEST(ArcSealing, SealsItsOwnResultsOnly)
{
    std::string const arrived = "Authentication-Results: MX.example.org; spf=pass smtp.mailfrom=ann@example.org\r\n"
                                "Authentication-Results: other.example; dkim=pass header.i=@example.org\r\n"
                                "Authentication-Results: mx.example.org; garbage here\r\n"
                                "From: Ann <ann@example.org>\r\n"
                                "Subject: forged results\r\n"
                                "\r\n"
                                "body\r\n";
    Message message(arrived);
    EXPECT_EQ(message.object.removeAuthenticationResults("mx.example.org"), 2u);
    EXPECT_EQ(names(message.object.header()), "Authentication-Results,From,Subject");
    EXPECT_EQ(value(message.object.header(), 0), "other.example; dkim=pass header.i=@example.org");

    // Without results of its own the hop does not seal.
    std::string reason;
    EXPECT_FALSE(message.object.resign(Capabilities::standard(), ArcTest::key("arc"), "mx.example.org", 0, false,
                                       &reason));
    EXPECT_EQ(reason, "no Authentication-Results field of mx.example.org");
    EXPECT_EQ(names(message.object.header()), "Authentication-Results,From,Subject");

    // Its own field, on top, is the one sealed (the identifier compared
    // byte for byte).
    AuthenticationResults own("mx.example.org");
    own.append(AuthenticationResult("spf", "fail"));
    message.object.header().prepend(own);
    message.object.header().prepend(results("Mx.Example.Org; spf=pass"));
    ASSERT_TRUE(message.object.resign(Capabilities::standard(), ArcTest::key("arc"), "mx.example.org", 0, false,
                                      &reason))
        << reason;
    EXPECT_EQ(value(message.object.header(), 2), "i=1;mx.example.org; spf=fail");
    auto const verdicts = ArcTest::arcVerified({ArcTest::written(message.object)}, {"arc._domainkey.example.org"});
    EXPECT_EQ(verdicts.at(0).substr(0, 5), "pass ") << verdicts.at(0);
}
