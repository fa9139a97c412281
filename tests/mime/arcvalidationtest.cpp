// ARC chain validation: the chain read from a header (ArcSignatures), the
// signers' keys from a scripted name server (ArcPublicKeys), the seals
// (ArcSealStatus, against seals signed here over texts built by hand) and
// the chain status that sums them up (ArcStatus, ArcSignData).

#include "archelpers.h"
#include "helpers.h"

#include "dns/context.h"
#include "mime/auth/arcmessagestatus.h"
#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsealstatus.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/arcsigndata.h"
#include "mime/auth/arcstatus.h"
#include "mime/auth/authenticationresults.h"
#include "openssl/base64.h"
#include "openssl/key.h"
#include "openssl/publickey.h"
#include "openssl/signature.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using ArcTest::Message;
using ArcTest::chain;
using ArcTest::set;

namespace {

char const Letter[] = "From: Ann <ann@example.org>\r\n"
                    "To: bob@example.net\r\n"
                    "Subject: Quarterly report\r\n"
                    "\r\n"
                    "Hello\r\n";

// The relaxed form of a field (RFC 6376 section 3.4.2), written out for the
// test: the name in lower case, the value unfolded, runs of blanks made one
// and trimmed.
std::string relaxed(std::string name, std::string const& value)
{
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string text;
    bool blank = false;
    for (char c : value) {
        if (c == '\r' || c == '\n') continue;
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !text.empty()) text += ' ';
        blank = false;
        text += c;
    }
    return name + ":" + text;
}

std::string field(Header const& header, size_t index)
{
    Line const& line = header[index];
    return relaxed(std::string(line.key().data(), line.key().size()),
                   std::string(line.value().data(), line.value().size()));
}

// The base64 signature of `text` with the test key.
std::string signedBy(std::string const& text, char const* digest = "sha256")
{
    DkimKey const key = ArcTest::key("arc");
    Quillmere::OpenSSL::Key const reference(key.key());
    Quillmere::OpenSSL::Signature signer(reference, digest);
    std::string const& bytes = signer.sign(text.data(), text.size());
    return Quillmere::OpenSSL::Base64::encode(bytes.data(), bytes.size(), false);
}

// The test pair's public key. Made by each test for itself: a key kept in
// a static would be freed after the library binding it needs at exit.
std::string const& publicPem()
{
    static std::string const pem = DkimTest::fixture("openssl/rsa2048.pub.pem");
    return pem;
}

// A message sealed once by our sealer (its chain is checked by dkimpy in
// the sealing tests), with the hop's results on top.
std::string sealedOnce(std::string const& text, char const* selector = "arc", char const* domain = "example.org")
{
    Message message("Authentication-Results: mx.example.org; spf=pass\r\n" + text);
    ArcSignatures const signatures(message.object);
    ArcPublicKeys const keys;
    std::string const hop = "mx.example.org; spf=pass";
    EXPECT_TRUE(message.object.resign(Capabilities::standard(), signatures, keys, ArcTest::key(selector, domain),
                                      AuthenticationResults(hop.data(), hop.size(), true), 0, false));
    return ArcTest::written(message.object);
}

std::string statusOf(ArcStatus const& status)
{
    return std::string(status.cv()) + (status.error().empty() ? "" : " " + status.error()) +
           (status.temporary() ? " (temporary)" : "");
}

} // namespace

// The structural checks of the chain reader, each with the first fault as
// its error; a sound chain reads its newest message signature and every
// seal in instance order.
TEST(ArcChain, ReadsTheChainAndItsFirstFault)
{
    struct Case {
        std::string header;
        std::string error;
    } const cases[] = {
        {"", ""},
        {chain(1), ""},
        {chain(3), ""},
        {"ARC-Seal: i=1; a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=AAAA\r\n" + chain(1),
         "Could not determine ordering: two arc headers have the same istance identifier"},
        {set(3, "pass") + set(1, "none"), "Could not determine ordering: we miss a header in the arc header set"},
        {set(2, "none") + set(1, "none"), "Invalid arc-seal hop[2]: invalid cv"},
        {set(2, "pass") + set(1, "pass"), "Invalid arc-seal hop[1]: invalid cv"},
        {set(2, "fail") + set(1, "none"), "Invalid arc-seal hop[2]: invalid cv"},
        {set(1, "fail"), "Invalid arc-seal hop[1]: invalid cv"},
        {set(1), "Could not determine ordering: header is incomplete"},
        {set(2, "PASS") + set(1, "None"), ""},
        // An empty d= never reaches the seal checks: the reader refuses it.
        {set(1, "none", "d=; s=arc"), "Could not determine ordering: dkim header is invalid"},
        {"ARC-Message-Signature: i=2; a=rsa-sha256; d=example.org; s=arc; h=from; b=AAAA\r\n" + chain(2).substr(
             chain(2).find("ARC-Authentication-Results")),
         "Could not determine ordering: header is incomplete"},
    };
    for (auto const& c : cases) {
        Message const message(c.header + Letter);
        ArcSignatures const signatures(message.object);
        EXPECT_EQ(signatures.error(), c.error) << c.header;
        if (!c.error.empty()) continue;
        size_t const sets = signatures.size();
        ASSERT_EQ(signatures.seals().size(), sets) << c.header;
        for (size_t k = 0; k < sets; ++k) EXPECT_EQ(signatures.seals()[k].instance(), static_cast<int32_t>(k + 1));
        EXPECT_EQ(signatures.signature().instance(), static_cast<int32_t>(sets)) << c.header;
        // A chain without sets is "none" and needs no key.
        if (sets == 0) {
            EXPECT_EQ(ArcStatus(message.object, signatures, ArcPublicKeys()).cv(), cvnone);
        }
    }

    // A seal without i= is no fault of the chain but an error of its reader.
    Message const noInstance("ARC-Seal: a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=AAAA\r\n" + chain(1) +
                             Letter);
    EXPECT_THROW(ArcSignatures{noInstance.object}, std::out_of_range);
}

// The next set's instance, and the status that goes with the data: a chain
// whose keys could not be had fails with the lookup's text; one whose keys
// were never asked for cannot be judged.
TEST(ArcChain, SignDataAndMissingKeys)
{
    Message const none(Letter);
    ArcSignatures const noSets(none.object);
    ArcPublicKeys const noKeys;
    DkimKey const key = ArcTest::key("arc");
    ArcSignData const first(none.object, noSets, noKeys, key);
    EXPECT_EQ(first.instance(), 1);
    EXPECT_EQ(first.cv(), cvnone);

    Message const three(chain(3) + Letter);
    ArcSignatures const signatures(three.object);
    ASSERT_EQ(signatures.error(), "");
    ArcPublicKeys failed;
    failed.error("example.org", "arc", "Temporary exception fetching DNS", true);
    EXPECT_TRUE(failed.pending().empty());
    ArcSignData const fourth(three.object, signatures, failed, key);
    EXPECT_EQ(fourth.instance(), 4);
    EXPECT_EQ(fourth.cv(), cvfail);
    EXPECT_EQ(statusOf(fourth.status()), "fail Temporary exception fetching DNS (temporary)");

    EXPECT_EQ(MimeTest::errorOf([&] { ArcStatus(three.object, signatures, noKeys); }),
              "not enough public keys to determine validity");
}

// Seals signed here over texts built by hand: the fields of every set up
// to the seal's own, in instance order, then the seal with an empty b=.
// A seal over another order, over its own b= value, or with an algorithm
// that is not allowed, does not verify, each for its own reason.
TEST(ArcChain, VerifiesSealsOverTheirSets)
{
    Quillmere::OpenSSL::PublicKey const publicKey(publicPem().c_str());
    Message const once(sealedOnce(Letter));
    Header const& header = once.object.header();
    // Set 1 as our sealer made it: seal, message signature, results.
    std::vector<std::string> const first = {field(header, 2), field(header, 1), field(header, 0)};

    std::string const results = "ARC-Authentication-Results: i=2; relay.example.net; arc=pass";
    std::string const signature =
        "ARC-Message-Signature: i=2; a=rsa-sha256; d=example.net; s=two; h=from; bh=AAAA; b=AAAA";
    auto const seal = [&](std::string const& tags, std::string const& signedText) {
        return "ARC-Seal: " + tags + "; b=" + signedBy(signedText) + "\r\n" + results + "\r\n" + signature + "\r\n";
    };
    std::string const tags = "i=2; a=rsa-sha256; s=two; d=example.net; cv=pass; t=1700000000";
    std::string const ownResults = relaxed("ARC-Authentication-Results", "i=2; relay.example.net; arc=pass");
    std::string const ownSignature = relaxed("ARC-Message-Signature",
                                             "i=2; a=rsa-sha256; d=example.net; s=two; h=from; bh=AAAA; b=AAAA");
    std::string const set1 = first[0] + "\r\n" + first[1] + "\r\n" + first[2] + "\r\n";
    std::string const set1Swapped = first[1] + "\r\n" + first[0] + "\r\n" + first[2] + "\r\n";
    std::string const closing = "arc-seal:" + tags + "; b=";

    struct Case {
        std::string name;
        std::string seal;
        std::string result;
    } const cases[] = {
        {"as built", seal(tags, set1 + ownResults + "\r\n" + ownSignature + "\r\n" + closing), "pass"},
        {"another order", seal(tags, set1Swapped + ownResults + "\r\n" + ownSignature + "\r\n" + closing),
         "permerror Header hash does not match"},
        {"own b= signed", seal(tags, set1 + ownResults + "\r\n" + ownSignature + "\r\n" + closing + "AAAA"),
         "permerror Header hash does not match"},
        {"without set 1", seal(tags, ownResults + "\r\n" + ownSignature + "\r\n" + closing),
         "permerror Header hash does not match"},
        {"rsa-sha1", seal("i=2; a=rsa-sha1; s=two; d=example.net; cv=pass; t=1700000000", set1),
         "permerror Signature algorithm rsa-sha1 is not accepted"},
        {"rsa-md5", seal("i=2; a=rsa-md5; s=two; d=example.net; cv=pass; t=1700000000", set1),
         "permerror Unknown, caught exception"},
    };
    for (auto const& c : cases) {
        Message const message(c.seal + once.text);
        ArcSignatures const signatures(message.object);
        ASSERT_EQ(signatures.error(), "") << c.name;
        ASSERT_EQ(signatures.seals().size(), 2u) << c.name;
        ArcSealStatus status(signatures.seals()[1], *signatures.order());
        status.initialize(message.object, signatures.seals()[1], publicKey, false);
        EXPECT_EQ(std::string(status.result()) + (status.reason() ? std::string(" ") + status.reason() : ""), c.result)
            << c.name;
        // The first seal covers only its own set, whatever stands above it.
        ArcSealStatus older(signatures.seals()[0], *signatures.order());
        EXPECT_EQ(older.initialize(message.object, signatures.seals()[0], publicKey, false), Status::pass) << c.name;
    }

    // A seal read leniently without t= is not complete.
    std::string const partial = "i=1; a=rsa-sha256; cv=none; d=example.org; s=arc; b=AAAA";
    ArcSealSignature const incomplete(partial.data(), partial.size(), false);
    ArcSignatures const signatures(once.object);
    ArcSealStatus status(incomplete, *signatures.order());
    status.initialize(once.object, incomplete, publicKey, false);
    EXPECT_EQ(std::string(status.reason()), "Not all parameters set in signature");

    // The newest message signature verifies as a DKIM signature would, and
    // fails once the body changed.
    ArcMessageStatus top(signatures.signature());
    EXPECT_EQ(top.initialize(once.object, signatures.signature(), publicKey, false), Status::pass);
    std::string changed = once.text;
    changed.replace(changed.find("Hello"), 5, "Hallo");
    Message const tampered(changed);
    ArcSignatures const read(tampered.object);
    ArcMessageStatus broken(read.signature());
    broken.initialize(tampered.object, read.signature(), publicKey, false);
    EXPECT_EQ(std::string(broken.result()) + " " + broken.reason(), "fail Body hash does not match");
}

// The keys come from a scripted name server, each signer once, in key
// order; the lookup's outcome decides the status of a chain whose
// signatures would verify.
TEST(ArcChain, StatusFromKeysInDns)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    // Chains of two sets, (first hop's selector, second hop's selector),
    // sealed where every key is found.
    std::vector<std::pair<char const*, char const*>> const hops = {
        {"one", "two"}, {"one", "gone"}, {"slow", "two"}, {"broken", "two"}, {"one", "empty"}, {"one", nullptr},
    };
    ArcTest::Zone everything;
    for (char const* name : {"one", "slow", "broken"}) {
        everything[std::string(name) + "._domainkey.example.org"] = {ArcTest::record()};
    }
    auto const sealed = ArcTest::withKeys("127.32.2.1", everything, [&hops] {
        std::string out;
        for (auto const& [first, second] : hops) {
            std::string const once = sealedOnce(Letter, first);
            if (second == nullptr) {
                out += std::to_string(once.size()) + "\n" + once;
                continue;
            }
            Message message("Authentication-Results: relay.example.net; arc=pass\r\n" + once);
            Quillmere::Dns::Context context;
            std::string const hop = "relay.example.net; arc=pass";
            std::string reason;
            if (!message.object.resign(context, Capabilities::standard(), ArcTest::key(second, "example.net"),
                                       AuthenticationResults(hop.data(), hop.size(), true), 0, false, &reason)) {
                return "failed: " + reason;
            }
            std::string const twice = ArcTest::written(message.object);
            out += std::to_string(twice.size()) + "\n" + twice;
        }
        return out;
    });
    ASSERT_TRUE(sealed.ok) << sealed.output;
    std::vector<std::string> chains;
    for (size_t at = 0; at < sealed.output.size();) {
        size_t const end = sealed.output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << sealed.output;
        size_t const size = std::stoul(sealed.output.substr(at, end - at));
        chains.push_back(sealed.output.substr(end + 1, size));
        at = end + 1 + size;
    }
    ASSERT_EQ(chains.size(), hops.size());

    ArcTest::Zone const zone{
        {"one._domainkey.example.org", {ArcTest::record()}},
        {"two._domainkey.example.net", {ArcTest::record()}},
        {"gone._domainkey.example.net", {"", 3}},
        {"slow._domainkey.example.org", {"", 0, true}},
        {"broken._domainkey.example.org", {"", 2}},
    };
    std::vector<std::string> asked;
    auto const checked = ArcTest::withKeys("127.32.2.2", zone, [&chains] {
        std::ostringstream out;
        Quillmere::Dns::Context context;
        for (auto const& text : chains) {
            Message const message(text);
            ArcSignatures const signatures(message.object);
            ArcPublicKeys const keys(context, signatures);
            out << statusOf(ArcStatus(message.object, signatures, keys)) << "\n";
        }
        return out.str();
    }, &asked);
    ASSERT_TRUE(checked.ok) << checked.output;
    EXPECT_EQ(checked.output, "pass\n"
                              "fail Permanent error fetching DNS\n"
                              "fail Invalid arc-seal hop[1]: Temporary exception fetching DNS (temporary)\n"
                              "fail Invalid arc-seal hop[1]: Temporary exception fetching DNS (temporary)\n"
                              "fail Permanent error fetching DNS\n"
                              "pass\n");
    // Each signer once, in key order (example.net before example.org); a
    // set whose two signatures share a key asks once.
    std::vector<std::string> const expected = {
        "two._domainkey.example.net",   "one._domainkey.example.org",  "gone._domainkey.example.net",
        "one._domainkey.example.org",   "two._domainkey.example.net",  "slow._domainkey.example.org",
        "two._domainkey.example.net",   "broken._domainkey.example.org", "empty._domainkey.example.net",
        "one._domainkey.example.org",   "one._domainkey.example.org",
    };
    EXPECT_EQ(asked, expected);
}
