// The DKIM signer: which fields it signs, the tags it writes, how the field
// folds, its failures and the replacement of a key's earlier signature.
// That its signatures verify is shown with dkimpy and our own verifier.
// Keys that sign one message together share its body hashes.

#include "dkimpy.h"

#include "dns/hostname.h"
#include "mime/auth/bodyhashes.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimheader.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/partialsignature.h"
#include "mime/capabilities.h"
#include "mime/object.h"
#include "openssl/publickey.h"

#include "filter/memory.h"
#include "filter/string.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Dns::Hostname;
using Quillmere::Mime::BodyHashes;
using Quillmere::Mime::Canonicalization;
using Quillmere::Mime::Capabilities;
using Quillmere::Mime::DkimHeader;
using Quillmere::Mime::DkimKey;
using Quillmere::Mime::DkimSignature;
using Quillmere::Mime::DkimSignatures;
using Quillmere::Mime::Object;
using Quillmere::Mime::PartialSignature;

namespace {

DkimKey key(char const* selector = "sel", char const* domain = "example.org", bool report = false)
{
    static std::string const pem = DkimTest::fixture("openssl/rsa2048.pem");
    return DkimKey(Hostname(domain, false), selector, pem.c_str(), nullptr, report);
}

// A parsed message that keeps its text.
struct Message {
    explicit Message(std::string message) : text(std::move(message)), object(text.data(), text.size()) {}
    std::string text;
    Object object;
};

std::string written(Object const& object, Capabilities const& caps = Capabilities::standard())
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        object.encode(caps, static_cast<Quillmere::Filter::Result*>(&sink), true);
    }
    return text;
}

// The top field's signature.
DkimSignature top(Object const& object)
{
    auto const& value = object.header()[0].value();
    return DkimSignature(value.data(), value.size(), true, false);
}

std::string joined(std::vector<std::string> const& names)
{
    std::string text;
    for (auto const& name : names) text += (text.empty() ? "" : ":") + name;
    return text;
}

size_t signatureCount(Object const& object)
{
    return object.header().all("dkim-signature").size();
}

char const Basic[] = "From: a@example.org\r\n"
                     "To: b@example.net\r\n"
                     "Subject: Hello\r\n"
                     "Received: from one\r\n"
                     "received: from two\r\n"
                     "\r\n"
                     "Body text\r\n";

} // namespace

// Fields are taken bottom-up, each occurrence once, spelled as in the
// message; fields outside the default list only when named.
TEST(DkimSigner, SignsFieldsBottomUp)
{
    struct Case {
        std::vector<std::string> extra;
        bool oversign;
        char const* headers;
    } const cases[] = {
        {{}, false, "Subject:To:From"},
        {{"RECEIVED"}, false, "received:Received:Subject:To:From"},
        {{"x-absent"}, false, "Subject:To:From"},
        {{}, true, "Subject:Subject:To:To:From:From"},
    };
    for (auto const& c : cases) {
        Message message(Basic);
        ASSERT_TRUE(message.object.sign(Capabilities::standard(), key(), c.extra, 0, c.oversign, Canonicalization(false, true)));
        EXPECT_EQ(joined(top(message.object).headers().names()), c.headers) << c.headers;
    }
}

TEST(DkimSigner, WritesTagsInOrder)
{
    // Well-known digests: SHA-256 of CR LF (the simple form of an empty
    // body) and of nothing (its relaxed form).
    struct Case {
        bool report;
        int64_t expire;
        Canonicalization canonicalization;
        char const* order;
        char const* c;
        char const* bh;
    } const cases[] = {
        {false, 0, Canonicalization(false, true), "v a q t c s bh d h b", "relaxed/simple",
         "frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY="},
        {true, 4102444800, Canonicalization(true, false), "v a q t c s bh d h r x b", "simple/relaxed",
         "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    };
    for (auto const& c : cases) {
        Message message("From: a@example.org\r\nSubject: empty\r\n\r\n");
        long const before = static_cast<long>(std::time(nullptr));
        ASSERT_TRUE(message.object.sign(Capabilities::standard(), key("sel", "B\xC3\xBC" "cher.example", c.report),
                                        c.expire, false, c.canonicalization));
        long const after = static_cast<long>(std::time(nullptr));
        DkimSignature const signature = top(message.object);
        std::string order;
        for (auto const& name : signature.order()) order += (order.empty() ? "" : " ") + name;
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(signature.version(), "1");
        EXPECT_EQ(signature.algorithm(), "rsa-sha256");
        EXPECT_EQ(signature.querymethods(), "dns/txt");
        EXPECT_EQ(signature.canonicalization(), c.c);
        EXPECT_EQ(signature.selector(), "sel");
        EXPECT_EQ(signature.domain(), "xn--bcher-kva.example");
        EXPECT_EQ(signature.hash(), c.bh);
        long const t = std::stol(signature.timestamp());
        EXPECT_TRUE(t >= before && t <= after) << t;
        EXPECT_EQ(signature.expiration(), c.expire ? "4102444800" : "");
        EXPECT_EQ(signature.tag("r"), c.report ? "y" : "");
    }
}

// A 2048-bit signature is 344 base64 characters, in pieces of 72, 74, 74,
// 74 and 50, each on a line of its own.
TEST(DkimSigner, FoldsTheSignatureIntoPieces)
{
    Message message(Basic);
    ASSERT_TRUE(message.object.sign(Capabilities::standard(), key(), 0, false, Canonicalization(false, true)));
    Quillmere::Mime::Line const& line = message.object.header()[0];
    std::string const field(line.data(), line.size());
    ASSERT_EQ(field.rfind("DKIM-Signature: v=1; a=rsa-sha256; q=dns/txt; t=", 0), 0u) << field;
    std::vector<std::string> lines;
    for (size_t at = 0; at < field.size();) {
        size_t const end = field.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(field.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_GE(lines.size(), 6u);
    std::vector<size_t> pieces;
    for (size_t i = lines.size() - 5; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 75u) << lines[i];
        pieces.push_back(lines[i].size() - (i == lines.size() - 5 ? 3 : 1));
    }
    EXPECT_EQ(lines[lines.size() - 5].substr(0, 3), " b=");
    EXPECT_EQ(pieces, (std::vector<size_t>{72, 74, 74, 74, 50}));
    for (auto const& text : lines) EXPECT_LE(text.size(), 78u) << text;

    EXPECT_EQ(PartialSignature::cut("abcdefgh", 3), "abc defgh");
    EXPECT_EQ(PartialSignature::cut(std::string(80, 'x'), 0), std::string(74, 'x') + " " + std::string(6, 'x'));
    EXPECT_EQ(PartialSignature::cut("", 72), "");
}

// The field a signature keeps is the one its value folds into, and it is
// what the header holds once signed, for long and short h= lists under both
// canonicalizations.
TEST(DkimSigner, KeptFieldIsTheFoldedValue)
{
    std::string many = Basic;
    many.insert(0, "X-A: 1\r\nX-Bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb: 2\r\nX-C: 3\r\nX-D: 4\r\nX-E: 5\r\n");
    std::vector<std::string> const names = {"x-a", "x-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "x-c", "x-d", "x-e"};
    struct Case {
        std::string text;
        std::vector<std::string> extra;
        bool oversign;
        bool simpleHeader;
    } const cases[] = {
        {Basic, {}, false, false},
        {Basic, {}, true, true},
        {many, names, true, false},
        {many, names, false, true},
    };
    for (auto const& c : cases) {
        Message message(c.text);
        Quillmere::Mime::ExtraHeaders<std::vector<std::string>> const extra(c.extra);
        Quillmere::Mime::DkimHeader const header(Capabilities::standard(), message.object, key(), extra, 0, c.oversign,
                                                 Canonicalization(c.simpleHeader, true));
        EXPECT_EQ(header.field(), Quillmere::Mime::DkimHeader::field(header.value()));
        message.object.header().prepend(header);
        Quillmere::Mime::Line const& line = message.object.header()[0];
        EXPECT_EQ(std::string(line.data(), line.size()), header.field());
    }
}

// A signature that cannot be made leaves the message as it was and says
// why.
TEST(DkimSigner, ReportsWhatItCannotSign)
{
    struct Case {
        char const* message;
        std::vector<std::string> extra;
        char const* reason;
    } const cases[] = {
        {"To: b@example.net\r\n\r\nBody\r\n", {}, "Cannot create DKIM header without a from address"},
        {"From:\r\nTo: b@example.net\r\n\r\nBody\r\n", {}, "Cannot create DKIM header without a from address"},
        // A field that cannot be written under the capabilities cannot be
        // signed as it will be sent.
        {"From: a@example.org\r\nX-N\xC3\xA4me: v\r\n\r\nBody\r\n", {"X-N\xC3\xA4me"}, nullptr},
    };
    for (auto const& c : cases) {
        Message message(c.message);
        std::string const before = written(message.object, Capabilities::utf8());
        std::string reason;
        EXPECT_FALSE(message.object.sign(Capabilities::standard(), key(), c.extra, 0, false, Canonicalization(), &reason));
        if (c.reason != nullptr) {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(written(message.object, Capabilities::utf8()), before);
    }
}

TEST(DkimSigner, ReplacesTheKeysEarlierSignature)
{
    Message message(Basic);
    Canonicalization const relaxed(false, false);
    ASSERT_TRUE(message.object.sign(Capabilities::standard(), key("one"), 0, false, relaxed));
    ASSERT_TRUE(message.object.sign(Capabilities::standard(), key("one"), 0, false, relaxed));
    EXPECT_EQ(signatureCount(message.object), 1u);
    ASSERT_TRUE(message.object.sign(Capabilities::standard(), key("two"), {"received"}, 0, false, relaxed));
    ASSERT_EQ(signatureCount(message.object), 2u);
    EXPECT_EQ(top(message.object).selector(), "two");

    // Fields that do not read, or lack a required tag, are never removed.
    message.object.header().append("DKIM-Signature", "garbage");
    message.object.header().append("DKIM-Signature", "v=1; a=rsa-sha256; d=example.org; s=one; h=from; bh=x");
    message.object.unsign(Hostname("EXAMPLE.ORG", false), "ONE");
    EXPECT_EQ(signatureCount(message.object), 3u);
    EXPECT_EQ(top(message.object).selector(), "two");
}

// unsign compares domains in their ASCII form: the Unicode form of the key
// finds a field that holds the ASCII form, and the other way round.
TEST(DkimSigner, UnsignMatchesInternationalDomains)
{
    struct Case {
        char const* signer;
        char const* remover;
    } const cases[] = {
        {"b\xC3\xBC" "cher.example", "XN--BCHER-KVA.example"},
        {"xn--bcher-kva.example", "b\xC3\xBC" "cher.example"},
    };
    for (auto const& c : cases) {
        Message message(Basic);
        ASSERT_TRUE(message.object.sign(Capabilities::standard(), key("sel", c.signer), 0, false, Canonicalization()));
        message.object.unsign(Hostname(c.remover, false), "Sel");
        EXPECT_EQ(signatureCount(message.object), 0u) << c.signer;
    }
}

// Signed messages, parsed back from their text, verify with dkimpy (given
// the test key instead of DNS) and with our own verifier, in every
// canonicalization, also with folded fields, 8-bit text and a multipart
// body.
TEST(DkimSigner, SignaturesVerifyElsewhere)
{
    std::string const multipart = "From: \"A\" <a@example.org>\r\n"
                                  "To: b@example.net,\r\n\t c@example.net\r\n"
                                  "Subject:    spaced   out   \r\n"
                                  "MIME-Version: 1.0\r\n"
                                  "Content-Type: multipart/alternative; boundary=\"xyz\"\r\n"
                                  "\r\n"
                                  "preamble\r\n"
                                  "--xyz\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n"
                                  "\r\n"
                                  "Gr\xC3\xBC\xC3\x9F" "e   with  blanks  \r\n"
                                  "\r\n\r\n"
                                  "--xyz--\r\n";
    std::vector<std::string> inputs;
    std::vector<Canonicalization> const modes = {{true, true}, {false, false}, {false, true}, {true, false}};
    for (std::string const& text : {std::string(Basic), multipart}) {
        for (auto const& mode : modes) {
            Message message(text);
            ASSERT_TRUE(message.object.sign(Capabilities::standard(), key(), {"received"}, 0, false, mode));
            inputs.push_back(written(message.object));
        }
    }
    std::string const script = "records['sel._domainkey.example.org.'] = '" +
                               DkimTest::keyRecord("openssl/rsa2048.pub.pem") +
                               "'\n"
                               "def convert(data):\n"
                               "    return b'pass' if dkim.verify(data, dnsfunc=lookup) else b'fail'\n";
    std::vector<std::string> const answers = DkimTest::dkimpy(script, inputs);
    Quillmere::OpenSSL::PublicKey const publicKey(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(answers[i], "pass") << inputs[i];
        Object const parsed(inputs[i].data(), inputs[i].size());
        DkimSignatures const signatures(parsed);
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_TRUE(signatures[0].valid(parsed, publicKey, false)) << inputs[i];
    }
}

// Oversigning adds one mention of each name after its last instance, so a
// verifier, which takes instances from the bottom, meets them in the order
// they were signed, also when a name recurs with other fields between its
// instances; the signature then verifies with dkimpy and with our own
// verifier, and a field of a signed name added later breaks it.
TEST(DkimSigner, OversignedSignaturesVerifyWhenNamesRecur)
{
    std::string const recurring = "From: a@example.org\r\n"
                                  "To: a@b.example\r\n"
                                  "Subject: x\r\n"
                                  "To: c@d.example\r\n"
                                  "\r\n"
                                  "body\r\n";
    std::string const interleaved = "Subject: one\r\n"
                                    "From: a@example.org\r\n"
                                    "To: a@b.example\r\n"
                                    "Subject: two\r\n"
                                    "Cc: e@f.example\r\n"
                                    "To: c@d.example\r\n"
                                    "Subject: three\r\n"
                                    "\r\n"
                                    "body\r\n";
    std::vector<Canonicalization> const modes = {{true, true}, {false, false}, {false, true}, {true, false}};
    std::vector<std::string> inputs;
    for (std::string const& text : {recurring, interleaved}) {
        for (auto const& mode : modes) {
            Message message(text);
            ASSERT_TRUE(message.object.sign(Capabilities::standard(), key(), {}, 0, true, mode));
            inputs.push_back(written(message.object));
        }
    }
    // Bottom-up instances, then one more mention after each name's last.
    EXPECT_EQ(joined(top(Object(inputs[0].data(), inputs[0].size())).headers().names()),
              "To:Subject:Subject:To:To:From:From");
    // A To field added below the signed ones breaks the signature.
    size_t const end = inputs[0].find("\r\n\r\n");
    inputs.push_back(inputs[0].substr(0, end) + "\r\nTo: intruder@x.example" + inputs[0].substr(end));
    std::string const script = "records['sel._domainkey.example.org.'] = '" +
                               DkimTest::keyRecord("openssl/rsa2048.pub.pem") +
                               "'\n"
                               "def convert(data):\n"
                               "    return b'pass' if dkim.verify(data, dnsfunc=lookup) else b'fail'\n";
    std::vector<std::string> const answers = DkimTest::dkimpy(script, inputs);
    ASSERT_EQ(answers.size(), inputs.size());
    Quillmere::OpenSSL::PublicKey const publicKey(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    for (size_t i = 0; i < inputs.size(); ++i) {
        bool const intruded = i + 1 == inputs.size();
        EXPECT_EQ(answers[i], intruded ? "fail" : "pass") << inputs[i];
        Object const parsed(inputs[i].data(), inputs[i].size());
        DkimSignatures const signatures(parsed);
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_EQ(signatures[0].valid(parsed, publicKey, false), !intruded) << inputs[i];
    }
}

// A message signed with several keys hashes its body once for each
// distinct body canonicalization, digest and length, from the body as it
// writes or from the text already written. Expected digests are Python's
// hashlib over the canonical forms: simple "Body  text \r\n", relaxed
// "Body text\r\n", and the relaxed form's first four bytes.
TEST(DkimSigner, BodyHashesHashOncePerCanonicalizationDigestAndLength)
{
    char const* const simple256 = "4sQZrS7st10JEoTbXR8BZSEqco6vTprAt5U29LiRCN0=";
    char const* const relaxed256 = "vaAklnLD4Wop1a0xzgxeP374IDp2vRnwUHbtCbGK/qk=";
    char const* const relaxed1 = "zQ8Pw0yC68z7YFU75ZLqAeJgrbQ=";
    char const* const relaxedFour = "bMqmQVte5EnjxccW9XtGCOvjt4D1qmsHe8XY7uXZYfk=";
    struct Call {
        bool simple;
        char const* algorithm;
        size_t length;
        char const* value; // null: the call throws `error`
        char const* error;
        size_t passes; // after the call
    } const calls[] = {
        {false, "rsa-sha256", 0, relaxed256, nullptr, 1},
        {false, "RSA-SHA256", 0, relaxed256, nullptr, 1},
        {true, "rsa-sha256", 0, simple256, nullptr, 2},
        {false, "rsa-sha1", 0, relaxed1, nullptr, 3},
        {false, "rsa-sha256", 4, relaxedFour, nullptr, 4},
        {true, "rsa-sha256", 0, simple256, nullptr, 4},
        {false, "rsa-sha256", 4, relaxedFour, nullptr, 4},
        // Failures keep nothing: asked again, the body is hashed again.
        {false, "rsa-md5", 0, nullptr, "unsupported digest algorithm", 5},
        {false, "rsa-md5", 0, nullptr, "unsupported digest algorithm", 6},
        {false, "rsa-sha256", 12, nullptr, "body length count exceeds the body", 7},
        {false, "rsa-sha256", 12, nullptr, "body length count exceeds the body", 8},
        {false, "rsa-sha256", 0, relaxed256, nullptr, 8},
    };
    Message message("From: a@example.org\r\n\r\nBody  text \r\n\r\n\r\n");
    Quillmere::Filter::Memory written;
    message.object.body().encode(Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&written), true);
    BodyHashes fromBody(Capabilities::standard(), message.object.body());
    BodyHashes fromText(written);
    for (BodyHashes* hashes : {&fromBody, &fromText}) {
        for (auto const& c : calls) {
            SCOPED_TRACE(std::string(c.simple ? "simple " : "relaxed ") + c.algorithm + " " +
                         std::to_string(c.length) + (hashes == &fromText ? " from text" : " from body"));
            if (c.value != nullptr) {
                EXPECT_EQ(hashes->hash(c.simple, c.algorithm, c.length), c.value);
            } else {
                try {
                    hashes->hash(c.simple, c.algorithm, c.length);
                    ADD_FAILURE() << "no exception";
                } catch (std::runtime_error const& error) {
                    EXPECT_STREQ(error.what(), c.error);
                }
            }
            EXPECT_EQ(hashes->passes(), c.passes);
        }
    }
}

// Keys that sign one message with shared hashes need one hash per body
// canonicalization, whatever their header canonicalization; each
// signature carries its own canonicalization's bh= and verifies with
// dkimpy and with our own verifier.
TEST(DkimSigner, KeysShareTheBodyHash)
{
    char const* const simple256 = "4sQZrS7st10JEoTbXR8BZSEqco6vTprAt5U29LiRCN0=";
    char const* const relaxed256 = "vaAklnLD4Wop1a0xzgxeP374IDp2vRnwUHbtCbGK/qk=";
    struct Case {
        std::vector<Canonicalization> keys;
        size_t passes;
    } const cases[] = {
        {{{false, true}, {false, true}}, 1},
        {{{false, true}, {true, true}}, 1},
        {{{false, true}, {false, false}}, 2},
        {{{true, false}, {false, false}, {false, true}, {true, true}}, 2},
    };
    std::string records;
    for (size_t i = 0; i < 4; ++i) {
        records += "records['k" + std::to_string(i) + "._domainkey.example.org.'] = '" +
                   DkimTest::keyRecord("openssl/rsa2048.pub.pem") + "'\n";
    }
    std::vector<std::string> inputs;
    Quillmere::OpenSSL::PublicKey const publicKey(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    for (auto const& c : cases) {
        Message message("From: a@example.org\r\nTo: b@example.net\r\n\r\nBody  text \r\n\r\n\r\n");
        BodyHashes hashes(Capabilities::standard(), message.object.body());
        for (size_t i = 0; i < c.keys.size(); ++i) {
            std::string const selector = "k" + std::to_string(i);
            ASSERT_TRUE(message.object.sign(Capabilities::standard(), hashes, key(selector.c_str()), {}, 0, false,
                                            c.keys[i]));
        }
        EXPECT_EQ(hashes.passes(), c.passes);
        std::string const text = written(message.object);
        Object const parsed(text.data(), text.size());
        DkimSignatures const signatures(parsed);
        ASSERT_EQ(signatures.size(), c.keys.size());
        for (size_t i = 0; i < signatures.size(); ++i) {
            // The last key signed on top.
            Canonicalization const& mode = c.keys[c.keys.size() - 1 - i];
            EXPECT_EQ(signatures[i].canonicalization(), mode.text());
            EXPECT_EQ(signatures[i].hash(), mode.simpleBody ? simple256 : relaxed256) << text;
            EXPECT_TRUE(signatures[i].valid(parsed, publicKey, false)) << text;
        }
        inputs.push_back(text);
    }
    std::vector<std::string> const answers = DkimTest::dkimpy(records + R"(
def convert(data):
    checker = dkim.DKIM(data)
    count = data.count(b'DKIM-Signature:')
    return ' '.join(str(checker.verify(idx=index, dnsfunc=lookup)) for index in range(count)).encode()
)",
                                                              inputs);
    ASSERT_EQ(answers.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string expected;
        for (size_t k = 0; k < cases[i].keys.size(); ++k) expected += (k == 0 ? "" : " ") + std::string("True");
        EXPECT_EQ(answers[i], expected) << inputs[i];
    }
}
