// The canonical texts that DKIM and ARC signatures sign: body and header
// canonicalization (simple and relaxed, RFC 6376 section 3.4, with the
// examples of section 3.4.6), the body hash (the published values of the
// empty body and of the Appendix A message, and digests recorded once with
// "openssl dgst"), the same digest taken while the body is written, the
// picking of header fields from the bottom up and the blanking of the b=
// value.

#include "mime/auth/bodydigest.h"
#include "mime/auth/bodyhash.h"
#include "mime/auth/canonicalizebody.h"
#include "mime/auth/canonicalizedbody.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/nakedsignature.h"
#include "mime/auth/shrinkingheader.h"
#include "mime/capabilities.h"
#include "mime/line.h"
#include "mime/object.h"

#include "filter/memory.h"
#include "filter/string.h"

#include "mime/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;

namespace {

// The capabilities the verifiers use: 8-bit text, lines of 998, folds at 78.
Capabilities const verifying(true, false, Quillmere::Filter::BufferSize(998, 78));

// The canonical form of `text` fed in pieces of the given sizes (the rest
// in one piece), from a buffer that outlives the sink, so that stable runs
// may be kept by reference.
std::string canonical(std::string const& text, bool simple, std::vector<size_t> const& cuts = {})
{
    Quillmere::Filter::Memory memory;
    {
        CanonicalizeBody stage(&memory, simple);
        size_t at = 0;
        for (size_t cut : cuts) {
            size_t const size = std::min(cut, text.size() - at);
            stage.append(text.data() + at, size, true);
            at += size;
        }
        stage.append(text.data() + at, text.size() - at, true);
    }
    return memory.str();
}

TEST(CanonicalizeBody, SimpleAndRelaxed)
{
    struct {
        std::string body;
        std::string simple;
        std::string relaxed;
    } const cases[] = {
        {"", "\r\n", ""},
        {"a", "a\r\n", "a\r\n"},
        {"a\r\n\r\n\r\n", "a\r\n", "a\r\n"},
        {"a\nb", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"\n\n\n", "\r\n", ""},
        {"a\r\n   \r\n\r\n", "a\r\n   \r\n", "a\r\n"},
        {"a  \t b\r\n", "a  \t b\r\n", "a b\r\n"},
        {"a \r\n", "a \r\n", "a\r\n"},
        {"a\r\n \r\n", "a\r\n \r\n", "a\r\n"},
        {"a\t", "a\t\r\n", "a\r\n"},
        {"   \r\n \t\r\n", "   \r\n \t\r\n", ""},
        {"\t x", "\t x\r\n", " x\r\n"},
        // Only blanks and tabs are white space: vertical tab and form feed
        // are text.
        {"a\v \f\r\n", "a\v \f\r\n", "a\v \f\r\n"},
        // RFC 6376 section 3.4.6.
        {" C \r\nD \t E\r\n\r\n\r\n", " C \r\nD \t E\r\n", " C\r\nD E\r\n"},
    };
    std::mt19937 random(6376);
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.body));
        std::vector<size_t> const bytes(c.body.size(), 1);
        for (bool simple : {true, false}) {
            std::string const& expected = simple ? c.simple : c.relaxed;
            EXPECT_EQ(canonical(c.body, simple), expected);
            EXPECT_EQ(canonical(c.body, simple, bytes), expected);
            for (int round = 0; round < 20; ++round) {
                std::vector<size_t> cuts;
                for (size_t left = c.body.size(); left > 0;) {
                    size_t const cut = random() % (left + 1);
                    cuts.push_back(cut);
                    left -= cut;
                }
                EXPECT_EQ(canonical(c.body, simple, cuts), expected);
            }
        }
    }
}

std::string const appendixBody = "Hi.\r\n\r\nWe lost the game. Are you hungry yet?\r\n\r\nJoe.\r\n";

std::string hash(Object const& object, bool simple, char const* algorithm, size_t length = 0)
{
    CanonicalizedBody const body(Capabilities::standard(), object.body(), simple);
    return BodyHash(body, Algorithm(algorithm), length).value();
}

TEST(BodyHash, PublishedAndRecordedDigests)
{
    Object const empty;
    EXPECT_EQ(hash(empty, true, "rsa-sha256"), "frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=");
    EXPECT_EQ(hash(empty, false, "rsa-sha256"), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(hash(empty, true, "rsa-sha1"), "uoq1oCgLlTqpdDX/iUbLy7J1Wic=");
    EXPECT_EQ(hash(empty, true, "rsa-sha512"),
              "GzAqLx5iSl+1rZTdxOX4v9dNJvo3US0OX6zjA9jEDu4ND/o2SfXaQ/Q5kU0SgWbLbEd0p8qjsXTXU1RR62l7XQ==");

    // RFC 6376 Appendix A, with CR LF and with bare LF line ends.
    std::string lf = appendixBody;
    for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) lf.erase(at, 1);
    for (std::string const& body : {appendixBody, lf, appendixBody + "\r\n\r\n"}) {
        std::string const text =
            "From: Joe SixPack <joe@football.example.com>\r\nSubject: Is dinner ready?\r\n\r\n" + body;
        Object const object(text.data(), text.size());
        for (bool simple : {true, false}) {
            EXPECT_EQ(hash(object, simple, "rsa-sha256"), "2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=");
        }
        EXPECT_EQ(hash(object, true, "RSA-SHA1"), "yk6W9pJJilr5MMgeEdSd7J3IaJI=");
        // l=5 signs "Hi." and its line end only.
        EXPECT_EQ(hash(object, true, "rsa-sha256", 5), "UrA8rmgY3eNBotmDWtzAmHyn5RyZv8Gea45sNGsP0zw=");
        EXPECT_EQ(MimeTest::errorOf([&] { hash(object, true, "rsa-sha256", appendixBody.size() + 1); }),
                  "body length count exceeds the body");
    }
}

// The digest taken while a body passes (BodyDigest) is the digest of its
// canonical form made afterwards (BodyHash over CanonicalizedBody, kept here
// as the reference), for both canonicalizations and every digest, however
// the body is cut into calls and whether its runs are stable; the bytes go
// on unchanged. The empty body and the Appendix A body give the published
// values.
TEST(BodyDigest, IsTheHashOfTheCanonicalBodyMadeAfterwards)
{
    std::string noisy;
    std::mt19937 random(6376);
    char const alphabet[] = "ab \t\r\n=";
    for (int i = 0; i < 20000; ++i) noisy += alphabet[random() % (sizeof alphabet - 1)];
    // A written message's body: long lines of base64 and text, CR LF only,
    // and runs of blank lines at its end.
    std::string written;
    for (int i = 0; i < 300; ++i) written += std::string(76, static_cast<char>('A' + i % 26)) + "\r\n";
    written += "text  with  blanks \r\n\r\n\r\n";
    struct Body {
        char const* label;
        std::string text;
    };
    Body const bodies[] = {
        {"empty", ""},
        {"Appendix A", appendixBody},
        {"section 3.4.6", " C \r\nD \t E\r\n\r\n\r\n"},
        {"bare line ends", "a\nb\rc\r\n\n\r\r"},
        {"only blanks and line ends", "   \r\n \t\r\n\n"},
        {"no line end", "last \t"},
        {"written", written},
        {"noise", noisy},
    };
    auto const reference = [](std::string const& text, bool simple, char const* algorithm) {
        Quillmere::Filter::Memory memory;
        memory.append(text.data(), text.size(), true);
        return BodyHash(CanonicalizedBody(memory, simple), Algorithm(algorithm), 0).value();
    };
    auto const digested = [](std::string const& text, bool simple, char const* algorithm,
                             std::vector<size_t> const& cuts, bool stable, std::string& passed) {
        Quillmere::Filter::String sink(passed);
        BodyDigest digest(&sink, simple, algorithm);
        size_t at = 0;
        for (size_t cut : cuts) {
            size_t const size = std::min(cut, text.size() - at);
            std::string const piece = text.substr(at, size);
            digest.append(stable ? text.data() + at : piece.data(), size, stable);
            at += size;
        }
        digest.append(text.data() + at, text.size() - at, stable);
        std::string const value = digest.value();
        EXPECT_EQ(digest.value(), value);
        return value;
    };
    for (Body const& body : bodies) {
        SCOPED_TRACE(body.label);
        std::vector<std::vector<size_t>> cutting = {{},
                                                    std::vector<size_t>(std::min<size_t>(body.text.size(), 3000), 1)};
        for (int round = 0; round < 4; ++round) {
            std::vector<size_t> cuts;
            for (size_t left = body.text.size(); left > 0;) {
                size_t const cut = random() % (std::min<size_t>(left, 9000) + 1);
                cuts.push_back(cut);
                left -= cut;
            }
            cutting.push_back(cuts);
        }
        for (char const* algorithm : {"rsa-sha1", "rsa-sha256", "RSA-SHA512"}) {
            for (bool simple : {true, false}) {
                std::string const expected = reference(body.text, simple, algorithm);
                for (size_t c = 0; c < cutting.size(); ++c) {
                    std::string passed;
                    EXPECT_EQ(digested(body.text, simple, algorithm, cutting[c], c % 2 == 0, passed), expected)
                        << algorithm << (simple ? " simple" : " relaxed") << " cut " << c;
                    EXPECT_EQ(passed, body.text);
                }
            }
        }
    }
    std::string passed;
    EXPECT_EQ(digested("", true, "rsa-sha256", {}, true, passed), "frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=");
    EXPECT_EQ(digested("", false, "rsa-sha256", {}, true, passed), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(digested(appendixBody, true, "rsa-sha256", {}, false, passed),
              "2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=");
    EXPECT_EQ(digested(appendixBody, true, "rsa-sha1", {7, 1, 1}, true, passed), "yk6W9pJJilr5MMgeEdSd7J3IaJI=");
    // A name that is no algorithm is refused as Algorithm refuses it.
    Quillmere::Filter::String sink(passed);
    EXPECT_EQ(MimeTest::errorOf([&] { BodyDigest digest(&sink, true, "rsa-md5"); }), "unsupported digest algorithm");
    EXPECT_EQ(MimeTest::errorOf([&] { BodyDigest digest(&sink, true, ""); }), "digest algorithm not set");
}

TEST(CanonicalizedBody, MultipartBodyAsItIsWritten)
{
    std::string const text = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "pre  \r\n--b\r\nContent-Type: text/plain\r\n\r\nx \t\r\n--b--\r\n\r\n";
    Object const object(text.data(), text.size());
    CanonicalizedBody const simple(Capabilities::standard(), object.body(), true);
    EXPECT_EQ(std::string(simple.data(), simple.size()),
              "pre  \r\n--b\r\nContent-Type: text/plain\r\n\r\nx \t\r\n--b--\r\n");
    CanonicalizedBody const relaxed(Capabilities::standard(), object.body(), false);
    EXPECT_EQ(std::string(relaxed.data(), relaxed.size()),
              "pre\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n");
    // The text is joined once, in the Memory itself.
    EXPECT_EQ(relaxed.canonical().buffers().size(), 1u);
}

// The relaxed form of a field text, fed whole and byte by byte.
std::string relaxed(std::string const& field)
{
    std::string whole;
    CanonicalizedHeader::Relaxed(&whole).append(field.data(), field.size(), false);
    std::string bytes;
    CanonicalizedHeader::Relaxed sink(&bytes);
    for (char c : field) sink.append(&c, 1, false);
    EXPECT_EQ(bytes, whole) << field;
    return whole;
}

TEST(CanonicalizedHeader, RelaxedFields)
{
    struct {
        std::string field;
        std::string relaxed;
    } const cases[] = {
        // RFC 6376 section 3.4.6.
        {"A: X\r\n", "a:X"},
        {"B : Y\t\r\n\tZ  \r\n", "b:Y Z"},
        {"Subject:  Hello   big\t world  \r\n", "subject:Hello big world"},
        {"Subject: a\r\n b\r\n", "subject:a b"},
        {"Subject:\r\n a", "subject:a"},
        {"Subject :x", "subject:x"},
        {"DKIM-Signature: v=1; b=", "dkim-signature:v=1; b="},
        // Vertical tab and form feed are no white space of a header field.
        {"X-Y: a\vb \f c\r\n", "x-y:a\vb \f c"},
        {"X-\xC3\x84: \xC3\x84", "x-\xC3\x84:\xC3\x84"},
    };
    for (auto const& c : cases) EXPECT_EQ(relaxed(c.field), c.relaxed) << c.field;
}

// The relaxed form byte by byte, as the sink made it before it copied the
// words of a value in runs: the reference the sink must agree with.
std::string relaxedByteByByte(std::string const& field)
{
    std::string out;
    int state = 0;
    for (char c : field) {
        if (c == '\r' || c == '\n') continue;
        bool const blank = c == ' ' || c == '\t';
        if (state == 0) {
            if (blank) continue;
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (c == ':') state = 1;
        } else if (state == 1 || state == 3) {
            if (blank) continue;
            if (state == 3) out += ' ';
            out += c;
            state = 2;
        } else if (blank) {
            state = 3;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(CanonicalizedHeader, RelaxedRunsAgreeWithByteByByte)
{
    std::string const word16(16, 'w'), word15(15, 'w'), word17(17, 'w');
    std::string const longValue = "X-Long: " + std::string(300, 'a') + " \t " + std::string(1000, 'b') + "\r\n";
    // Words copied eight bytes at a time: ending on, before and after a
    // multiple of eight, at the end of the input, with bytes above ASCII and
    // control bytes that end no word ("!" is the first byte above a blank).
    std::string lengths = "X-W:";
    for (int n : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 64}) lengths += " " + std::string(static_cast<size_t>(n), 'x');
    std::string const fields[] = {
        lengths,
        lengths + "\r\n",
        "X-W: " + std::string(8, 'x'),
        "X-W: " + std::string(16, 'x'),
        "X-W: " + std::string(7, '!') + "\t" + std::string(9, '~'),
        "X-W: " + std::string(20, '\xC3') + " " + std::string(11, '\x80') + "\xFF\xA0 \x7F\x7F",
        "X-W: abcdefg\vhijklmnop\fqrstuvwx\x01yz0123456789\x1F!\r\n",
        "X-W: abcdefgh\r\n ijklmnop\r\n\tqrstuvwx \r\n",
        "X-W: 1234567 12345678 123456789\r\n\t1234567\t\t12345678",
        "",
        ":",
        "A:",
        "A:\r\n",
        "A: \t \r\n",
        "Subject: " + word16 + "\r\n",
        "Subject: " + word15 + " " + word17 + "\r\n",
        "Subject:" + word16 + "\t" + word16 + "  \r\n",
        "Subject: a\r\n\tb\r\n c  \r\n",
        "Subject: a\rb\nc\r\n",
        " Lead: x",
        "To : \"J\xC3\xB6rg\" <j@\xC3\xA9.example>,\r\n \t k@l.example\t\r\n",
        "X-Y: a\vb \f c\x01 d\x7f\r\n",
        "X-\xFF: \xFF\xFE \xFE\xFF",
        "Name-Only",
        "A: x:y: z",
        "DKIM-Signature: v=1; a=rsa-sha256; q=dns/txt; c=relaxed/simple;\r\n\th=From:To:Subject;\r\n b=",
        longValue,
    };
    for (std::string const& field : fields) {
        SCOPED_TRACE(field);
        std::string const expected = relaxedByteByByte(field);
        // Whole, and in pieces that split words, blanks and line breaks.
        for (size_t piece : {field.size() + 1, size_t(1), size_t(2), size_t(3), size_t(7), size_t(16)}) {
            std::string out;
            CanonicalizedHeader::Relaxed sink(&out);
            for (size_t at = 0; at < field.size(); at += piece) {
                sink.append(field.data() + at, std::min(piece, field.size() - at), false);
            }
            EXPECT_EQ(out, expected) << "pieces of " << piece;
        }
    }
}

std::string const block = "From: Joe <joe@a.b>\r\n"
                          "Subject:  Hi  there \r\n"
                          "\tagain\r\n"
                          "\r\n";

TEST(CanonicalizedHeader, SelectedFieldsThenTheSignatureField)
{
    Object const object(block.data(), block.size());
    Header const& header = object.header();
    Line const signature("DKIM-Signature: v=1; a=rsa-sha256;\r\n b=\r\n");

    CanonicalizedHeader simple(verifying, true);
    simple.add(header[1]);
    simple.add(header[0]);
    simple.close(signature);
    EXPECT_EQ(simple.text(), "Subject:  Hi  there \r\n\tagain\r\n"
                             "From: Joe <joe@a.b>\r\n"
                             "DKIM-Signature: v=1; a=rsa-sha256;\r\n b=");
    EXPECT_EQ(simple.count(), 2u);
    EXPECT_EQ(simple.fields().names(), (std::vector<std::string>{"Subject", "From"}));

    CanonicalizedHeader relaxed(verifying, false);
    relaxed.add(header[1]);
    relaxed.add(header[0]);
    relaxed.close(signature);
    EXPECT_EQ(relaxed.text(), "subject:Hi there again\r\nfrom:Joe <joe@a.b>\r\ndkim-signature:v=1; a=rsa-sha256; b=");

    // The signer's own field text.
    CanonicalizedHeader signer(verifying, false);
    signer.close("DKIM-Signature: v=1;  b=", 24);
    EXPECT_EQ(signer.text(), "dkim-signature:v=1; b=");
    EXPECT_EQ(signer.count(), 0u);
}

TEST(CanonicalizedHeader, SimpleFieldsGetCrLf)
{
    std::string const lf = "A: X\n"
                           "B: Y\t\n"
                           "\tZ  \n"
                           "\n";
    Object const object(lf.data(), lf.size());
    CanonicalizedHeader simple(verifying, true);
    simple.add(object.header()[0]);
    simple.add(object.header()[1]);
    EXPECT_EQ(simple.text(), "A: X\r\nB: Y\t\r\n\tZ  \r\n");
    CanonicalizedHeader relaxed(verifying, false);
    relaxed.add(object.header()[0]);
    relaxed.add(object.header()[1]);
    EXPECT_EQ(relaxed.text(), "a:X\r\nb:Y Z\r\n");
}

TEST(ShrinkingHeader, InstancesFromTheBottomUp)
{
    std::string const text = "X: 1\r\nY: a\r\nx: 2\r\nZ: z\r\nX: 3\r\n\r\n";
    Object const object(text.data(), text.size());
    ShrinkingHeader picker(object.header());
    auto value = [](Line const* line) {
        return line == nullptr ? std::string("none") : std::string(line->value().data(), line->value().size());
    };
    // h=x:X:y:x:x names x four times; there are three instances.
    EXPECT_EQ(value(picker.next("x")), "3");
    EXPECT_EQ(value(picker.next("X")), "2");
    EXPECT_EQ(value(picker.next("y")), "a");
    EXPECT_EQ(value(picker.next("x")), "1");
    EXPECT_EQ(value(picker.next("x")), "none");
    EXPECT_EQ(value(picker.next("x")), "none");
    EXPECT_EQ(value(picker.next("y")), "none");
    EXPECT_EQ(value(picker.next("w")), "none");
    EXPECT_EQ(value(picker.next("")), "none");
}

TEST(NakedSignature, OnlyTheValueOfBIsLeftOut)
{
    struct {
        std::string value;
        std::string naked;
    } const cases[] = {
        {"v=1; b=abc; bh=def", "v=1; b=; bh=def"},
        {"v=1; b=; bh=x", "v=1; b=; bh=x"},
        {"v=1; bh=x; b=ab\r\n cd", "v=1; bh=x; b="},
        {"v=1;b=abc;bh=x", "v=1;b=;bh=x"},
        {"b=abc", "b="},
        // White space and folds may stand around the "=".
        {"v=1; b = abc; d=x", "v=1; b =; d=x"},
        {"v=1; b\r\n =\r\n abc;d=x", "v=1; b\r\n =;d=x"},
        {"x=b=c; b=d", "x=b=c; b="},
        {"=b; b=c", "=b; b="},
        {"bb=1; b x=2", "bb=1; b x=2"},
    };
    for (auto const& c : cases) {
        MimeTest::Range const range(c.value);
        EXPECT_EQ(NakedSignature(range.data(), range.size).value(), c.naked) << c.value;
    }
}

} // namespace
