// Authentication-Results made from the outcomes of checks: SPF, DKIM
// (verified here against dkimpy's signatures, and through a scripted name
// server), ARC and DMARC, each written as the receiver's field text.

#include "archelpers.h"

#include "dns/context.h"
#include "dns/spfresult.h"
#include "dns/spfstatus.h"
#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/arcstatus.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/dkimstatus.h"
#include "mime/auth/dmarcstatus.h"
#include "openssl/publickey.h"
#include "support/privileges.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillmere::Mime;
using ArcTest::Message;

namespace {

char const Letter[] = "From: Ann <ann@example.org>\r\n"
                      "To: bob@example.net\r\n"
                      "Subject: results\r\n"
                      "\r\n"
                      "Hello\r\n";

// The letter signed by dkimpy with each selector, the signatures on top.
std::string signedByDkimpy(std::vector<char const*> const& selectors)
{
    std::string script = "def convert(data):\n"
                         "    message = data\n";
    for (char const* selector : selectors) {
        script += std::string("    message = dkim.sign(message, b'") + selector +
                  "', b'example.org', fixture('openssl/rsa2048.pem'), canonicalize=(b'relaxed', b'relaxed')) + "
                  "message\n";
    }
    script += "    return message\n";
    return DkimTest::dkimpy(script, {Letter}).at(0);
}

// header.b as a receiver writes it: the first eight characters of b=
// without white space, quoted when one of them may not stand bare in a
// value ("/"; RFC 2045 tspecials).
std::string headerB(std::string const& b)
{
    std::string prefix;
    for (char c : b) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && prefix.size() < 8) prefix += c;
    }
    return prefix.find('/') == std::string::npos ? prefix : "\"" + prefix + "\"";
}

std::string text(AuthenticationResults const& results)
{
    return MimeTest::written(results, Capabilities::utf8());
}

// The test pair's public key. Made by each test for itself: a key kept in
// a static would be freed after the library binding it needs at exit.
std::string const& publicPem()
{
    static std::string const pem = DkimTest::fixture("openssl/rsa2048.pub.pem");
    return pem;
}

} // namespace

// SPF: the sender when it is an address, else the HELO name.
TEST(ResultsFromOutcomes, Spf)
{
    namespace Spf2 = Quillmere::Dns::Spf2;
    struct Case {
        char const* helo;
        char const* sender;
        char const* result;
        std::string field;
    } const cases[] = {
        {"mail.example.org", "ann@example.org", Spf2::pass, "mx.example.net; spf=pass smtp.mailfrom=ann@example.org"},
        {"mail.example.org", "", Spf2::softfail, "mx.example.net; spf=softfail smtp.helo=mail.example.org"},
        {"mail.example.org", "postmaster", Spf2::none, "mx.example.net; spf=none smtp.helo=mail.example.org"},
        {"mail.example.org", "\"a b\"@example.org", Spf2::fail,
         "mx.example.net; spf=fail smtp.mailfrom=\"a b\"@example.org"},
    };
    for (auto const& c : cases) {
        Quillmere::Dns::SpfStatus status(c.helo, c.sender);
        status.result(c.result);
        AuthenticationResults results("mx.example.net");
        results.add(status);
        EXPECT_EQ(text(results), c.field) << c.sender;
    }
}

// DKIM: a pass has no reason; anything else carries the verifier's. The
// signature is named by its AUID and the start of its b= value without
// the folding white space.
TEST(ResultsFromOutcomes, Dkim)
{
    Quillmere::OpenSSL::PublicKey const publicKey(publicPem().c_str());
    std::string const good = signedByDkimpy({"sel"});
    std::string bad = good;
    bad.replace(bad.find("Hello"), 5, "Hallo");
    AuthenticationResults results("mx.example.net");
    std::string b;
    for (auto const& text : {good, bad}) {
        Message const message(text);
        DkimSignatures const signatures(message.object);
        ASSERT_EQ(signatures.size(), 1u);
        b = signatures[0].signature();
        DkimStatus status(signatures[0]);
        status.initialize(message.object, signatures[0], publicKey, false);
        results.add(status);
    }
    EXPECT_NE(b.find_first_of(" \r\n"), std::string::npos) << "a folded b= shows the white space left out";
    EXPECT_EQ(text(results), "mx.example.net; dkim=pass header.i=@example.org header.b=" + headerB(b) +
                                 "; dkim=fail reason=\"Body hash does not match\" header.i=@example.org header.b=" +
                                 headerB(b));
}

// ARC: the chain validation value, with the chain's error for a failure;
// DMARC: the result for the From domain, with a reason unless it passed.
TEST(ResultsFromOutcomes, ArcAndDmarc)
{
    AuthenticationResults results("mx.example.net");
    Message const none(Letter);
    ArcSignatures const noChain(none.object);
    results.add(ArcStatus(none.object, noChain, ArcPublicKeys()));
    Message const broken(ArcTest::set(2, "none") + ArcTest::set(1, "none") + Letter);
    ArcSignatures const badChain(broken.object);
    results.add(ArcStatus(broken.object, badChain, ArcPublicKeys()));
    results.add(DmarcStatus(Status::pass, "example.org", "ignored for a pass"));
    results.add(DmarcStatus("fail", "example.org", "p=reject"));
    results.add(DmarcStatus("quarantine", "example.org"));
    EXPECT_EQ(text(results), "mx.example.net; arc=none; arc=fail reason=\"Invalid arc-seal hop[2]: invalid cv\"; "
                             "dmarc=pass header.from=example.org; dmarc=fail reason=\"p=reject\" "
                             "header.from=example.org; dmarc=permerror header.from=example.org");
    // What is written reads back strictly.
    std::string const written = text(results);
    EXPECT_NO_THROW(AuthenticationResults(written.data(), written.size(), true));
}

// The forms that verify first: every signature of the message, its key
// from a scripted name server.
TEST(ResultsFromOutcomes, VerifiesSignaturesThroughDns)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    std::string const text = signedByDkimpy({"sel", "gone"});
    ArcTest::Zone const zone{{"sel._domainkey.example.org", {ArcTest::record()}},
                             {"gone._domainkey.example.org", {"", 3}}};
    auto const result = ArcTest::withKeys("127.32.4.1", zone, [&text] {
        Message const message(text);
        DkimSignatures const signatures(message.object);
        Quillmere::Dns::Context context;
        AuthenticationResults results("mx.example.net");
        results.add(context, message.object, signatures);
        return ::text(results);
    });
    ASSERT_TRUE(result.ok) << result.output;
    Message const message(text);
    DkimSignatures const signatures(message.object);
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(result.output,
              "mx.example.net; dkim=permerror reason=\"Permanent error fetching DNS\" header.i=@example.org header.b=" +
                  headerB(signatures[0].signature()) + "; dkim=pass header.i=@example.org header.b=" +
                  headerB(signatures[1].signature()));
}
