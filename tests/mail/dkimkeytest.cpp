/*
 * Checks how a DKIM signing key is built from key text, a selector and a domain, and what it
 * reports afterwards. The key tests build through one helper with defaults, so a test names just
 * the argument it varies. Accepted keys are compared by their PEM output and by a signature
 * checked against a separately stored public key, refused ones by the exception's text. The
 * remaining tests cover the parser of algorithm names and the text form of the canonicalization
 * pair, neither of which needs a key.
 */
#include "helpers.h"

#include "dns/hostname.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "openssl/exception.h"
#include "openssl/key.h"
#include "openssl/publickey.h"
#include "openssl/signature.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Quillmere::Dns::Hostname;
using Quillmere::Mime::Algorithm;
using Quillmere::Mime::Canonicalization;
using Quillmere::Mime::DkimKey;
using MailTest::fixture;

namespace {

// The defaults for selector and domain are valid names, so a test that leaves them out and sees an
// exception can put it down to the key text.
DkimKey key(std::string const& text, char const* algorithm = nullptr, char const* selector = "mail",
            char const* domain = "example.org")
{
    return DkimKey(Hostname(domain, false), selector, text.c_str(), algorithm, false);
}

// The base64 body of a PEM text, its lines joined.
std::string body(std::string const& pem)
{
    std::string result;
    // Starts after the BEGIN line and stops before the END line. Text without a line break would
    // start at 0, because npos + 1 wraps around to zero.
    size_t start = pem.find('\n') + 1;
    size_t end = pem.find("-----END");
    for (char c : pem.substr(start, end - start)) {
        if (c != '\n') result += c;
    }
    return result;
}

// A signature of "message" made with `key`, checked with the fixture's
// public key.
bool verifiesWithPublicKey(DkimKey const& signer)
{
    // Signs with the key under test but verifies with a public key read from its own fixture. A
    // key that was misread yet still consistent with itself would therefore fail here. The length
    // 7 is that of "message" without its terminating null.
    Quillmere::OpenSSL::Key reference(signer.key());
    Quillmere::OpenSSL::Signature signature(reference, "sha256");
    std::string const bytes = signature.sign("message", 7);
    Quillmere::OpenSSL::PublicKey publicKey(fixture("openssl/rsa2048.pub.pem").c_str());
    Quillmere::OpenSSL::Key verifierKey(publicKey.key());
    return Quillmere::OpenSSL::Signature(verifierKey, "sha256", bytes).verify("message", 7);
}

} // namespace

TEST(DkimKey, ReadsPemAndBareBase64)
{
    std::string const pem = fixture("openssl/rsa2048.pem");
    std::string const base64 = body(pem);
    // Blanks, tabs and line breaks anywhere in a bare body.
    std::string scattered;
    // Index 0 satisfies both conditions, so the first base64 character is already followed by a
    // blank, a tab and a line break. After that a blank follows each 7th character and a line
    // break each 50th, which also splits the groups of four that base64 decodes together.
    for (size_t i = 0; i < base64.size(); ++i) {
        scattered += base64[i];
        if (i % 7 == 0) scattered += ' ';
        if (i % 50 == 0) scattered += "\t\r\n";
    }
    struct Case {
        char const* label;
        std::string text;
    };
    Case const cases[] = {
        {"PKCS#1 PEM", pem},
        {"PKCS#8 PEM", fixture("openssl/rsa2048.pkcs8.pem")},
        {"bare base64 on one line", base64},
        {"bare base64 with blanks", "  " + scattered + "\n"},
    };
    // The PEM written back from the PKCS#1 form is the yardstick: each input form must lead to the
    // same output. The first case compares the form with itself, so there the signature check
    // carries the weight.
    std::string const expected = key(pem).pem();
    for (auto const& c : cases) {
        DkimKey const read = key(c.text);
        EXPECT_EQ(read.pem(), expected) << c.label;
        EXPECT_TRUE(verifiesWithPublicKey(read)) << c.label;
    }
}

TEST(DkimKey, RefusesKeysThatCannotSign)
{
    struct Case {
        char const* label;
        std::string text;
        char const* message; // null: the library's own reason text
    };
    Case const cases[] = {
        {"empty text", "", nullptr},
        {"not base64", "this is no key", nullptr},
        {"public key", fixture("openssl/rsa2048.pub.pem"), nullptr},
        {"EC key", fixture("mail/ec256.pem"), nullptr},
        {"encrypted key", fixture("openssl/rsa2048.encrypted.pem"), nullptr},
        {"inconsistent key", fixture("openssl/rsa2048.inconsistent.pem"), "Invalid RSA private key"},
        {"512 bits", fixture("mail/rsa512.pem"), "RSA key shorter than 1024 bits"},
        {"512 bits, bare", body(fixture("mail/rsa512.pem")), "RSA key shorter than 1024 bits"},
    };
    for (auto const& c : cases) {
        try {
            key(c.text);
            // ADD_FAILURE records the failure without throwing, so the loop goes on to the next
            // case.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (Quillmere::OpenSSL::Exception const& error) {
            std::string const what = error.what();
            if (c.message != nullptr) {
                EXPECT_EQ(what, c.message) << c.label;
            } else {
                EXPECT_FALSE(what.empty()) << c.label;
                // A null message means the refusal has to come from reading the key. Ruling out
                // the two fixed texts shows that the text was not refused by the later consistency
                // or length check instead.
                EXPECT_NE(what, "Invalid RSA private key") << c.label;
                EXPECT_NE(what, "RSA key shorter than 1024 bits") << c.label;
            }
        }
    }
    // The shortest key allowed.
    EXPECT_NO_THROW(key(fixture("mail/rsa1024.pem")));
}

TEST(DkimKey, AlwaysSignsWithRsaSha256)
{
    std::string const pem = fixture("openssl/rsa2048.pem");
    // The cast gives the list one element type: a plain nullptr next to string literals would
    // leave the loop's type undeducible. The names include unsupported ones, which must neither
    // throw nor change the result.
    for (char const* name : {static_cast<char const*>(nullptr), "", "sha1", "rsa-sha1", "RSA-SHA1", "sha256",
                             "rsa-sha256", "rsa-sha512", "ed25519-sha256"}) {
        EXPECT_EQ(key(pem, name).algorithm(), "rsa-sha256") << (name != nullptr ? name : "null");
    }
}

TEST(DkimKey, NamesMustFitTheSignatureGrammar)
{
    std::string const pem = fixture("openssl/rsa2048.pem");
    struct Case {
        char const* selector;
        char const* domain;
        char const* error; // null: accepted
    };
    // Each refused row breaks one name and keeps the other valid, so the expected text also shows
    // which of the two was checked. The row with CR LF would otherwise put a header line of its
    // own into the signature field.
    Case const cases[] = {
        {"mail", "example.org", nullptr},
        {"2026-01.eu", "mail.example.co.uk", nullptr},
        {"s1", "xn--bcher-kva.example", nullptr},
        {"", "example.org", "invalid DKIM selector"},
        {"a;d=evil.example", "example.org", "invalid DKIM selector"},
        {"sel ector", "example.org", "invalid DKIM selector"},
        {"-sel", "example.org", "invalid DKIM selector"},
        {"sel.", "example.org", "invalid DKIM selector"},
        {"sel\r\nX-Evil: 1", "example.org", "invalid DKIM selector"},
        {"s_1", "example.org", "invalid DKIM selector"},
        {"mail", "localhost", "invalid DKIM domain"},
        {"mail", "example.org;s=x", "invalid DKIM domain"},
        {"mail", "exa mple.org", "invalid DKIM domain"},
        {"mail", "-example.org", "invalid DKIM domain"},
        {"mail", "example..org", "invalid DKIM domain"},
        {"mail", "", "invalid DKIM domain"},
    };
    for (auto const& c : cases) {
        std::string const label = std::string(c.selector) + " / " + c.domain;
        try {
            DkimKey const made = key(pem, nullptr, c.selector, c.domain);
            // Reached when the constructor did not throw, so a row that expects an error fails
            // here.
            EXPECT_EQ(c.error, nullptr) << label << ": accepted";
            EXPECT_EQ(made.selector(), c.selector);
        } catch (std::runtime_error const& error) {
            // Has to be an ASSERT: it ends the test on an unexpected refusal, before the null
            // pointer is compared as a string.
            ASSERT_NE(c.error, nullptr) << label << ": " << error.what();
            EXPECT_STREQ(error.what(), c.error) << label;
        }
    }
    // An international domain qualifies through its ASCII form.
    DkimKey const international(Hostname("b\xc3\xbc" "cher.example", false), "mail", pem.c_str(), nullptr, false);
    EXPECT_STREQ(international.domain().ascii(), "xn--bcher-kva.example");
    // Labels of 63 and 64 characters.
    std::string const longest(63, 'a');
    // 63 characters is the DNS limit for one label, so the pair tests both sides of the boundary.
    EXPECT_NO_THROW(key(pem, nullptr, longest.c_str()));
    EXPECT_THROW(key(pem, nullptr, (longest + "a").c_str()), std::runtime_error);
}

TEST(DkimKey, CopySignsAsTheOriginal)
{
    // Passes "sha1" and a true last argument, both different from the helper's defaults, so the
    // checks on the copy show that the report flag is carried over and the algorithm is still
    // rsa-sha256.
    DkimKey const original(Hostname("example.org", false), "mail", fixture("openssl/rsa2048.pem").c_str(), "sha1",
                           true);
    auto const copy = std::make_unique<DkimKey>(original);
    // One handle for the key and its copies (a message copies its keys):
    // what the crypto library prepares for the key serves every copy.
    EXPECT_EQ(copy->key(), original.key());
    EXPECT_STREQ(copy->domain().ascii(), "example.org");
    EXPECT_EQ(copy->selector(), "mail");
    EXPECT_EQ(copy->algorithm(), "rsa-sha256");
    EXPECT_TRUE(copy->report());
    // PKCS#1 v1.5 signatures are deterministic: the same key gives the same
    // bytes.
    Quillmere::OpenSSL::Key first(original.key());
    Quillmere::OpenSSL::Key second(copy->key());
    std::string const a = Quillmere::OpenSSL::Signature(first, "sha256").sign("text", 4);
    std::string const b = Quillmere::OpenSSL::Signature(second, "sha256").sign("text", 4);
    EXPECT_EQ(a, b);
    // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
    EXPECT_EQ(a.size(), 256u);
}

TEST(DkimAlgorithm, NamesAndDigests)
{
    struct Case {
        char const* name;
        int digest;
        char const* digestName;
        unsigned size;
    };
    // Sizes are digest lengths in bytes, such as 256 bits / 8 = 32. The name returned is the
    // lower-case digest without the "rsa-" prefix, whatever the case of the input.
    Case const cases[] = {
        {"rsa-sha256", Algorithm::Sha256, "sha256", 32},
        {"RSA-SHA256", Algorithm::Sha256, "sha256", 32},
        {"rsa-sha1", Algorithm::Sha1, "sha1", 20},
        {"RSA-SHA512", Algorithm::Sha512, "sha512", 64},
    };
    for (auto const& c : cases) {
        Algorithm const algorithm(c.name);
        EXPECT_EQ(algorithm.digest(), c.digest) << c.name;
        EXPECT_STREQ(algorithm.name(), c.digestName) << c.name;
        EXPECT_EQ(algorithm.size(), c.size) << c.name;
    }
    for (char const* name : {static_cast<char const*>(nullptr), ""}) {
        try {
            // The braces matter: with parentheses this statement would declare a variable called
            // name instead of constructing from the loop's value.
            Algorithm{name};
            ADD_FAILURE() << "accepted an empty name";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "digest algorithm not set");
        }
    }
    // The prefix is required and a trailing blank is not trimmed. "sha256" and "ed25519-sha256"
    // are refused here, although DkimKey accepts both as its algorithm argument.
    for (char const* name : {"sha256", "rsa-sha384", "ed25519-sha256", "rsa-sha256 "}) {
        try {
            Algorithm{name};
            ADD_FAILURE() << "accepted " << name;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "unsupported digest algorithm") << name;
        }
    }
}

TEST(DkimCanonicalization, Text)
{
    // True stands for simple and false for relaxed; the first flag sets the word before the slash,
    // the second the word after it. The mixed pairs would reveal swapped arguments.
    EXPECT_STREQ(Canonicalization().text(), "simple/simple");
    EXPECT_STREQ(Canonicalization(true, false).text(), "simple/relaxed");
    EXPECT_STREQ(Canonicalization(false, true).text(), "relaxed/simple");
    EXPECT_STREQ(Canonicalization(false, false).text(), "relaxed/relaxed");
}
