// Hostile input to DKIM verification and signing: signed messages (made by
// dkimpy and by our signer) mutated anywhere, in the signature field, the
// other fields and the body, and mutated key records, each read from a
// heap block of exactly its size.
//
// What must hold: verification never throws and always ends in one of the
// four results, with a reason unless it passed; a message that signs
// (sign answers true) is written and read back with a signature that our
// verifier accepts (unless the message cannot be written at all).

#include "dkimpy.h"

#include "dns/dkimrecord.h"
#include "dns/hostname.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/dkimstatus.h"
#include "mime/capabilities.h"
#include "mime/object.h"
#include "openssl/publickey.h"

#include "filter/string.h"

#include "mime/helpers.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

// The body tells the canonicalizations apart: simple keeps "Text   with blanks  " as it is,
// relaxed hashes "Text with blanks", and both drop the empty line at the end.
char const Plain[] = "From: Someone <a@example.org>\r\n"
                     "To: b@example.net\r\n"
                     "Subject: robust\r\n"
                     "\r\n"
                     "Text   with blanks  \r\n\r\n";

// Nested multiparts with text before the first delimiter and after the last, plus an inner part
// without header fields, so mutations can hit each kind of boundary between parts.
char const Multipart[] = "From: a@example.org\r\n"
                         "Subject: parts\r\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
                         "\r\n"
                         "pre\r\n"
                         "--b\r\n"
                         "Content-Type: text/plain\r\n"
                         "\r\n"
                         "one\r\n"
                         "--b\r\n"
                         "Content-Type: multipart/alternative; boundary=\"c\"\r\n"
                         "\r\n"
                         "--c\r\n"
                         "\r\n"
                         "two\r\n"
                         "--c--\r\n"
                         "--b--\r\n"
                         "epilogue\r\n";

// Returns four signed messages in a fixed order. MutatedKeyRecords relies on the first being
// Plain, signed relaxed/relaxed.
std::vector<std::string> corpus()
{
    // Each input starts with a line such as "simple/relaxed", which is split into the header and
    // body modes and cut off before signing. Only simple header mode asks for l=, so the second
    // and fourth messages carry a body length and the other two do not.
    std::string const script = "def convert(data):\n"
                               "    h, b = data[:data.index(b'\\n')].split(b'/')\n"
                               "    message = data[data.index(b'\\n') + 1:]\n"
                               "    return dkim.sign(message, b'sel', b'example.org', fixture('openssl/rsa2048.pem'),\n"
                               "                     canonicalize=(h, b), length=(h == b'simple')) + message\n";
    return DkimTest::dkimpy(script, {std::string("relaxed/relaxed\n") + Plain, std::string("simple/simple\n") + Plain,
                                     std::string("relaxed/simple\n") + Multipart,
                                     std::string("simple/relaxed\n") + Multipart});
}

// Compares pointers, not text: a result that merely spells "pass" in other storage is not
// accepted.
bool known(char const* result)
{
    return result == Status::pass || result == Status::fail || result == Status::permerror ||
           result == Status::temperror;
}

} // namespace

TEST(DkimVerifierRobustness, MutatedMessages)
{
    Quillmere::OpenSSL::PublicKey const key(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    // The tokens are pieces of the syntax under test: tag separators, folds, delimiters of both
    // multiparts, a short body length, a past expiry and a second From. Inserted whole, they reach
    // cases that changes to single bytes would rarely form.
    Mutator mutator(corpus(), 1201,
                    {.tokens = {";", "=", " b=", " bh=", "\r\n ", "\r\n", "--b", "--b--\r\n", "--c\r\n", "l=1;",
                                "x=1;", "c=simple;", "a=rsa-sha1;", "From: x@example.org\r\n", "\r\n\r\n", "\xC3\xA9"}});
    size_t passed = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string const text = mutator.next();
        // Declared before the object, so the block is released only after the object parsed from
        // it is gone.
        Range const range(text);
        std::unique_ptr<Object> object;
        try {
            object = std::make_unique<Object>(range.data(), range.size);
        } catch (std::runtime_error const&) {
            // Text the parser refuses with a runtime_error is no failure; any other exception type
            // escapes and fails the test.
            continue;
        }
        DkimSignatures const signatures(*object);
        // A mutation may destroy the signature field or add another, so there may be no signature
        // to check, or several.
        for (auto const& signature : signatures) {
            DkimStatus status(*signature);
            char const* result = status.initialize(*object, *signature, key, false);
            ASSERT_TRUE(known(result)) << text;
            ASSERT_EQ(result, status.result());
            if (result == Status::pass) {
                ++passed;
            } else {
                ASSERT_NE(status.reason(), nullptr) << text;
            }
        }
    }
    // Mutations that leave the signed text alone (in b=, after l=) pass.
    EXPECT_GT(passed, 0u);
}

// The signed message stays intact and only the key record varies. Either verdict is fine here, as
// long as the result is a known one and nothing throws.
TEST(DkimVerifierRobustness, MutatedKeyRecords)
{
    std::vector<std::string> const messages = corpus();
    std::string const body = DkimTest::pemBody("openssl/rsa2048.pub.pem");
    Mutator mutator({"v=DKIM1; k=rsa; h=sha256; s=email; t=y:s; p=" + body, "p=" + body, "v=DKIM1; p="},
                    77, {.tokens = {";", "=", ":", " ", "k=", "p=", "s=", "h=", "t=", "*", "sha1", "rsa", "\t\r\n"}});
    Object const message(messages[0].data(), messages[0].size());
    DkimSignatures const signatures(message);
    ASSERT_EQ(signatures.size(), 1u);
    for (int round = 0; round < 400; ++round) {
        std::string const text = mutator.next();
        Testing::Message answer;
        answer.questions.emplace_back("sel._domainkey.example.org", 16);
        std::vector<std::string> strings;
        // A TXT character string has a one-byte length, so it holds at most 255 bytes: a record of
        // 400 bytes is sent as 255 and 145. An empty text gives no strings at all.
        for (size_t at = 0; at < text.size(); at += 255) strings.push_back(text.substr(at, 255));
        answer.answers.push_back(Testing::record("sel._domainkey.example.org", 16, 60, Testing::txtData(strings)));
        // Kept in a named variable so that the buffer outlives the response built on its pointer.
        Testing::Bytes const bytes = answer.encode();
        DNS::Response const response(bytes.data(), bytes.size());
        Quillmere::Dns::DkimRecords records;
        // The answer goes straight to the callback, so nothing is asked of a server. No exception
        // is caught here: a record that cannot be read must still lead to a status below.
        records.onResolved(nullptr, response);
        DkimStatus status(signatures[0]);
        ASSERT_TRUE(known(status.initialize(message, signatures[0], records))) << text;
    }
}

TEST(DkimVerifierRobustness, WhatSignsVerifies)
{
    DkimKey const signer(Quillmere::Dns::Hostname("example.org", false), "sel",
                         DkimTest::fixture("openssl/rsa2048.pem").c_str(), nullptr, false);
    Quillmere::OpenSSL::PublicKey const key(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    // The seeds are unsigned. Bare CR and LF, stray delimiters and 8-bit bytes are where the text
    // the signer hashes could differ from the text the encoder writes.
    Mutator mutator({Plain, Multipart}, 99,
                    {.tokens = {"\r\n", "\n", "\r", " ", "\t", "--b", "--b--", "From: y@example.org\r\n", ":", "\xC3\xA9"}});
    // All four combinations of the two flags, taken in turn by round: round 5 uses the second
    // entry. A skipped round uses up its turn too.
    Canonicalization const modes[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    size_t signedCount = 0;
    for (int round = 0; round < 200; ++round) {
        std::string const text = mutator.next();
        Range const range(text);
        std::unique_ptr<Object> object;
        try {
            object = std::make_unique<Object>(range.data(), range.size);
        } catch (std::runtime_error const&) {
            continue;
        }
        // A refusal to sign is a valid outcome and ends the round; only a message reported as
        // signed has to verify.
        if (!object->sign(Capabilities::standard(), signer, 0, false, modes[round % 4])) continue;
        std::string written;
        try {
            // The sink lives only inside the try block, so it is destroyed before the written text
            // is read.
            Quillmere::Filter::String sink(&written);
            object->encode(Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&sink), true);
        } catch (std::runtime_error const&) {
            // A field that is not signed may still be unwritable (an 8-bit
            // name): such a message is refused when it is written.
            continue;
        }
        ++signedCount;
        // Verification starts from the written bytes, not from the object that was signed, so a
        // difference introduced by writing or parsing shows up as a failed signature.
        Object const back(written.data(), written.size());
        DkimSignatures const signatures(back);
        ASSERT_GE(signatures.size(), 1u) << written;
        DkimStatus status(signatures[0]);
        EXPECT_EQ(status.initialize(back, signatures[0], key, false), Status::pass)
            << (status.reason() ? status.reason() : "") << "\n" << written;
    }
    // Guards against an empty success: if nearly all rounds were skipped, the checks above would
    // prove little. At least 51 of the 200 must be signed and written.
    EXPECT_GT(signedCount, 50u);
}
