// A composed message with ARC keys seals itself when its object is fetched
// after a change: its own newest sets are taken off and made anew, once
// per change, above its DKIM signatures; a key that cannot seal is
// reported, never silently left out. The chains are checked by dkimpy.

#include "helpers.h"

#include "dns/hostname.h"
#include "mail/arckey.h"
#include "mail/extdkimkey.h"
#include "mail/message.h"
#include "mime/archelpers.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/object.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Mail::ArcKey;
using Quillmere::Mail::ExtDkimKey;
using Quillmere::Mail::Message;
using Quillmere::Mime::ArcSealOrder;
using Quillmere::Mime::ArcSealSignature;
using Quillmere::Mime::AuthenticationResults;
using Quillmere::Mime::Canonicalization;
using Quillmere::Mime::Header;
using Quillmere::Mime::Object;
using MailTest::written;

namespace {

ExtDkimKey dkimKey(char const* selector)
{
    return ExtDkimKey(ArcTest::key(selector), {}, 0, 0, false, Canonicalization(false, false));
}

ArcKey arcKey(char const* selector, char const* domain, char const* authservId)
{
    return ArcKey(ExtDkimKey(ArcTest::key(selector, domain), {}, 0, 0, false, Canonicalization(false, false)),
                  authservId);
}

// A message as a composer makes one, with the results of the sealing hop
// on top.
struct Composed {
    explicit Composed(std::vector<std::string> const& hops = {"mx.example.org"})
    {
        message.text(std::string("Hello all,\r\nthe plain version.\r\n"));
        message.html(std::string("<html><body><p>Hello <b>all</b></p></body></html>"));
        Header& header = message._root->header();
        header.set("From", "\"Sender\" <sender@example.org>");
        header.set("To", "a@example.net");
        header.set("Subject", "Sealed");
        for (auto const& hop : hops) {
            std::string const text = hop + "; spf=pass smtp.mailfrom=sender@example.org";
            header.prepend(AuthenticationResults(text.data(), text.size(), true));
        }
        message.touch();
    }
    MailTest::Message message;
};

// "<instance> <cv> <d=>" of every seal, top first.
std::vector<std::string> seals(Object const& object)
{
    std::vector<std::string> result;
    Header const& header = object.header();
    for (size_t i = 0; i < header.size(); ++i) {
        if (!header[i].key().equals("arc-seal", 8)) continue;
        ArcSealSignature const seal(header[i].value().data(), header[i].value().size());
        result.push_back(std::to_string(seal.instance()) + " " + seal.tag("cv") + " " + seal.domain());
    }
    return result;
}

std::string names(Header const& header)
{
    std::string text;
    for (size_t i = 0; i < header.size(); ++i) {
        text += (i ? "," : "") + std::string(header[i].key().data(), header[i].key().size());
    }
    return text;
}

std::string dkimVerified(std::string const& text)
{
    std::string const script = "records['sel._domainkey.example.org.'] = '" + ArcTest::record() +
                               "'\n"
                               "def convert(data):\n"
                               "    return b'pass' if dkim.verify(data, dnsfunc=lookup) else b'fail'\n";
    return DkimTest::dkimpy(script, {text}).at(0);
}

} // namespace

// One ARC key: a set above the DKIM signature, made once per change; after
// a change the message's own set is replaced, not stacked.
TEST(MessageSealing, SealsOncePerChange)
{
    Composed composed;
    Message& message = composed.message;
    message.add(dkimKey("sel"));
    message.addArc(arcKey("arc", "example.org", "mx.example.org"));
    std::string const first = written(*message.object());
    EXPECT_EQ(message.state(), Message::Unchanged);
    EXPECT_EQ(names(message.object()->header()).substr(0, 81),
              "ARC-Seal,ARC-Message-Signature,ARC-Authentication-Results,DKIM-Signature,Authenti");
    EXPECT_EQ(seals(*message.object()), std::vector<std::string>{"1 none example.org"});
    EXPECT_EQ(written(*message.object()), first);

    message.text(std::string("Changed text.\r\n"));
    std::string const second = written(*message.object());
    EXPECT_NE(second, first);
    EXPECT_EQ(seals(*message.object()), std::vector<std::string>{"1 none example.org"});
    EXPECT_EQ(names(message.object()->header()), names(Object(first.data(), first.size()).header()));

    // Without ARC keys a fetch after a change leaves every set alone.
    Object wrapped(second.data(), second.size());
    Message plain(&wrapped);
    plain.touch();
    plain.object();
    EXPECT_EQ(seals(wrapped), std::vector<std::string>{"1 none example.org"});

    auto const verdicts = ArcTest::arcVerified({first, second}, {"arc._domainkey.example.org"});
    EXPECT_EQ(verdicts.at(0).substr(0, 5), "pass ") << verdicts.at(0);
    EXPECT_EQ(verdicts.at(1).substr(0, 5), "pass ") << verdicts.at(1);
    EXPECT_EQ(dkimVerified(second), "pass");
}

// A key that cannot seal (no results of its hop) is reported and tried
// again at the next fetch; the message never reads as sealed meanwhile.
TEST(MessageSealing, ReportsAKeyThatCannotSeal)
{
    Composed composed(std::vector<std::string>{});
    MailTest::Message& message = composed.message;
    message.addArc(arcKey("arc", "example.org", "mx.example.org"));
    try {
        message.object();
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "ARC seal with selector arc of example.org failed: "
                                   "no Authentication-Results field of mx.example.org");
    }
    std::vector<std::string> problems;
    message.object(problems);
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_EQ(message.state(), Message::Unsigned);
    EXPECT_TRUE(seals(*message.object(problems)).empty());

    message._root->header().prepend(AuthenticationResults("mx.example.org"));
    problems.clear();
    EXPECT_EQ(seals(*message.object(problems)), std::vector<std::string>{"1 none example.org"});
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(message.state(), Message::Unchanged);
}

// Which sets are the key's own: same d= (ASCII form, case ignored) and
// exactly the same s=.
TEST(MessageSealing, WhichKeysHaveSealed)
{
    Composed composed;
    composed.message.addArc(arcKey("arc", "example.org", "mx.example.org"));
    Object const& object = *composed.message.object();
    std::string const text = written(object);
    Object const sealed(text.data(), text.size());
    ArcSealOrder const order(sealed.header());
    struct Case {
        char const* selector;
        char const* domain;
        bool sealed;
    } const cases[] = {
        {"arc", "example.org", true},
        {"arc", "EXAMPLE.org", true},
        {"ARC", "example.org", false},
        {"arc", "example.net", false},
        {"arc2", "example.org", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(composed.message.containssignature(order, arcKey(c.selector, c.domain, "x")), c.sealed)
            << c.selector << " " << c.domain;
    }
    ArcSealOrder const empty(Object().header());
    EXPECT_FALSE(composed.message.containssignature(empty, arcKey("arc", "example.org", "x")));
}

// Two ARC keys of two hops: the second seals over the first (its key from
// a scripted name server); after a change both sets are made anew. A set
// of another hop above the keys' old sets stops the removal, and a key
// whose set is there does not seal again.
TEST(MessageSealing, SealsWithEveryKeyInTurn)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ArcTest::Zone const zone{{"arc._domainkey.example.org", {ArcTest::record()}},
                             {"relay._domainkey.example.net", {ArcTest::record()}}};
    auto const result = ArcTest::withKeys("127.33.1.1", zone, [] {
        std::string out;
        Composed composed({"mx.example.org", "relay.example.net"});
        Message& message = composed.message;
        message.addArc(arcKey("arc", "example.org", "mx.example.org"));
        message.addArc(arcKey("relay", "example.net", "relay.example.net"));
        std::string const first = written(*message.object());
        message.text(std::string("Changed text.\r\n"));
        std::string const second = written(*message.object());

        // A hop that is not ours sealed above our older sets.
        std::string const other = "ARC-Seal: i=3; a=rsa-sha256; t=1; cv=pass; d=other.example; s=x; b=AAAA\r\n"
                                  "ARC-Message-Signature: i=3; a=rsa-sha256; d=other.example; s=x; h=from; bh=AAAA;"
                                  " b=AAAA\r\n"
                                  "ARC-Authentication-Results: i=3; other.example; none\r\n";
        std::string const third = "Authentication-Results: fresh.example; none\r\n" + other + second;
        Object object(third.data(), third.size());
        Message wrapped(&object);
        wrapped.addArc(arcKey("fresh", "example.com", "fresh.example"));
        wrapped.addArc(arcKey("arc", "example.org", "mx.example.org"));
        wrapped.touch();
        std::vector<std::string> problems;
        wrapped.object(problems);
        for (auto const& problem : problems) out += "problem: " + problem + "\n";
        for (auto const& text : {first, second}) out += std::to_string(text.size()) + "\n" + text;
        for (auto const& seal : seals(object)) out += seal + "\n";
        return out;
    });
    ASSERT_TRUE(result.ok) << result.output;
    std::vector<std::string> texts;
    size_t at = 0;
    for (int i = 0; i < 2; ++i) {
        size_t const end = result.output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << result.output;
        size_t const size = std::stoul(result.output.substr(at, end - at));
        texts.push_back(result.output.substr(end + 1, size));
        at = end + 1 + size;
    }
    // The wrapped message: our sets stay below the other hop's (whose key
    // is not found: cv=fail), a new key seals on top, and the key whose set
    // is there does not seal again, although the new set moved its lines.
    EXPECT_EQ(result.output.substr(at),
              "4 fail example.com\n3 pass other.example\n2 pass example.net\n1 none example.org\n");
    for (auto const& text : texts) {
        Object const object(text.data(), text.size());
        EXPECT_EQ(seals(object), (std::vector<std::string>{"2 pass example.net", "1 none example.org"}));
    }
    EXPECT_NE(texts[0], texts[1]);
    auto const verdicts = ArcTest::arcVerified(texts, {"arc._domainkey.example.org", "relay._domainkey.example.net"});
    for (auto const& verdict : verdicts) EXPECT_EQ(verdict.substr(0, 5), "pass ") << verdict;
}
