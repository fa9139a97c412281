// The tag grammar of DKIM-Signature fields: tag names, the value rule of
// every tag, the h= and z= lists and the quoted-printable bytes of q= and
// z=. Every case is read from a heap block of exactly its size, so a read
// past the end is caught by the address sanitizer; the expected values and
// byte counts are worked out by hand from RFC 6376 section 3.5.

#include "mime/auth/authenticationdomainpart.h"
#include "mime/auth/dkimcopiedheaderfields.h"
#include "mime/auth/dkimheaderfields.h"
#include "mime/auth/dkimquotedcharacter.h"
#include "mime/auth/dkimtagname.h"
#include "mime/auth/dkimtagvalue.h"

#include "mime/helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

// The text of whatever `make` throws (runtime_error or out_of_range), or ""
// when it throws nothing.
template <typename Make>
std::string failure(Make&& make)
{
    try {
        make();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "";
}

TEST(DkimTagName, LettersDigitsAndUnderscoreAfterALetter)
{
    struct {
        std::string text;
        std::string name;
        size_t consumed;
    } const cases[] = {
        {"v=1", "v", 1},
        {"bh=x", "bh", 2},
        {"a_1b =", "a_1b", 4},
        // Names this system does not know are read like the others: the
        // signature keeps such tags and ignores them.
        {"Foo=bar", "Foo", 3},
        {"x-y=1", "x", 1},
        {"_a=1", "", 0},
        {"1a=1", "", 0},
        {" v=1", "", 0},
        {"", "", 0},
    };
    for (auto const& c : cases) {
        Range const range(c.text);
        std::string name = "old";
        DkimTagName const read(name, range.data(), range.size);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(read.consumed(), c.consumed) << c.text;
    }
}

struct ValueCase {
    char const* name;
    std::string text;
    // The value kept and the bytes taken, or the error thrown.
    std::string value;
    size_t consumed;
    std::string error;
};

void check(ValueCase const& c, bool strict)
{
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    Range const range(c.text);
    std::string value = "old";
    size_t consumed = 0;
    std::string const error =
        failure([&] { consumed = DkimTagValue(c.name, value, range.data(), range.size, strict).consumed(); });
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) return;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(consumed, c.consumed);
}

TEST(DkimTagValue, NumbersKeepTheirDecimalValue)
{
    ValueCase const cases[] = {
        {"v", "007; a=x", "7", 3, ""},
        {"v", "1 ;", "1", 1, ""},
        {"v", "", "", 0, "version can not be empty"},
        {"v", "x", "", 0, "version can not be empty"},
        {"v", "2147483648", "", 0, "stoi"},
        {"l", "", "0", 0, ""},
        {"l", "00123;", "123", 5, ""},
        {"l", std::string(76, '0') + ";", "0", 76, ""},
        {"l", std::string(77, '0'), "", 0, "length count is too long"},
        // Time stamps and lengths are unsigned 64-bit numbers: a signature
        // made or expiring after January 2038 reads like any other.
        {"t", "2147483648", "2147483648", 10, ""},
        {"t", "4102444800;", "4102444800", 10, ""},
        {"x", "32503680000", "32503680000", 11, ""},
        {"l", "18446744073709551615", "18446744073709551615", 20, ""},
        {"l", "18446744073709551616", "", 0, "stoull"},
        {"t", "", "0", 0, ""},
        {"t", "9999999999999", "", 0, "timestamp is too long"},
        {"x", "0001700000000", "", 0, "expiration is too long"},
        {"x", "000170000000", "170000000", 12, ""},
    };
    for (auto const& c : cases) check(c, true);
}

TEST(DkimTagValue, AlgorithmCanonicalizationAndSelector)
{
    ValueCase const cases[] = {
        {"a", "rsa-sha256", "rsa-sha256", 10, ""},
        {"a", "rsa-sha1; b", "rsa-sha1", 8, ""},
        {"a", "rsa-", "rsa-", 4, ""},
        {"a", "ed25519-sha256", "ed25519-sha256", 14, ""},
        // The rest is left for the caller, which finds no ";".
        {"a", "rsa-sha256x", "rsa-sha256", 10, ""},
        {"a", "rsax-sha256", "", 0, "missing -"},
        {"a", "rsa", "", 0, "missing -"},
        {"a", "1rsa-sha256", "", 0, "invalid algorithm"},
        {"a", "", "", 0, "invalid algorithm"},
        {"c", "relaxed/simple;", "relaxed/simple", 14, ""},
        {"c", "simple", "simple", 6, ""},
        {"c", "relaxed--;", "relaxed", 7, ""},
        {"c", "relaxed/", "", 0, "invalid hypenated word"},
        {"c", "1", "", 0, "invalid hypenated word"},
        {"s", "-sel", "-sel", 4, ""},
        {"s", "a.b-c; d", "a.b-c", 5, ""},
        {"s", "sel.", "", 0, "invalid selector"},
        {"s", ".sel", "", 0, "invalid selector"},
        {"s", "", "", 0, "invalid selector"},
    };
    for (auto const& c : cases) check(c, true);
}

TEST(DkimTagValue, Base64KeepsItsWhiteSpace)
{
    ValueCase const cases[] = {
        {"b", "AB cd\r\n EF = =;", "AB cd\r\n EF = =", 14, ""},
        {"bh", "abc=== ", "abc==", 5, ""},
        {"b", "a+/9 ;x", "a+/9 ", 5, ""},
        // Only a fold is white space: another line break ends the text.
        {"b", "AB\r\nX-Injected: 1", "AB", 2, ""},
        {"b", "AB\r\n\r\n CD", "AB", 2, ""},
        {"bh", "AB\n\tCD\n=", "AB\n\tCD", 6, ""},
        {"b", "", "", 0, "invalid base64 string"},
        {"bh", "=abc", "", 0, "invalid base64 string"},
    };
    for (auto const& c : cases) check(c, true);
}

TEST(DkimTagValue, DomainsAndIdentities)
{
    ValueCase const cases[] = {
        {"d", "mail.example.org; s", "mail.example.org", 16, ""},
        {"d", "example", "", 0, "invalid domain part"},
        {"d", ".example.org", "", 0, "invalid domain part"},
        {"d", "example.org.", "", 0, "invalid domain part"},
        {"d", "", "", 0, "invalid domain part"},
        {"i", "joe@football.example.com;", "joe@football.example.com", 24, ""},
        {"i", "@example.org", "@example.org", 12, ""},
        {"i", "\"joe q\"@example.org", "\"joe q\"@example.org", 19, ""},
        // The instance number of an ARC field.
        {"i", "1; a=x", "1", 1, ""},
        {"i", "joe; a=x", "", 0, ""},
        {"i", "joe@nodot", "", 0, ""},
        {"i", "2147483648", "", 0, "stoi"},
    };
    for (auto const& c : cases) check(c, true);
}

TEST(DkimTagValue, QueryMethodsAreDecoded)
{
    ValueCase const cases[] = {
        {"q", "dns/txt; s=x", "dns/txt", 7, ""},
        {"q", "dns/t=78t", "dns/txt", 9, ""},
        {"q", "dns : other", "dns:other", 11, ""},
        // Arguments may hold ":", so the rest is one method.
        {"q", "dns/txt:x", "dns/txt:x", 9, ""},
        // A method after the first that fails ends the list quietly.
        {"q", "dns:9x", "dns", 4, ""},
        {"q", "dns/t=7", "", 0, "string too short for quoted chars"},
        {"q", "dns/t=7g", "", 0, "invalid hex character"},
        {"q", "1dns", "", 0, "invalid hypenated word"},
    };
    for (auto const& c : cases) check(c, true);
}

TEST(DkimTagValue, UnknownTagsAndLenientReadingTakeTheGenericRule)
{
    ValueCase const strict[] = {
        {"foo", "bar baz ;x", "bar baz", 8, ""},
        // A line break that is no fold ends a value; white space after it
        // is taken but not kept.
        {"foo", "bar\r\nX-Injected: 1", "bar", 3, ""},
        {"foo", "bar\r\n baz\t;", "bar\r\n baz", 10, ""},
        {"cv", "pass", "pass", 4, ""},
        {"n", "", "", 0, ""},
    };
    for (auto const& c : strict) check(c, true);
    ValueCase const lenient[] = {
        {"a", "bad!value;", "bad!value", 9, ""},
        {"v", "", "", 0, ""},
        {"b", "x y\r\n z", "x y\r\n z", 7, ""},
        {"t", "99999999999999999999999", "99999999999999999999999", 23, ""},
    };
    for (auto const& c : lenient) check(c, false);
}

TEST(DkimHeaderFields, NamesSeparatedByColons)
{
    struct {
        std::string text;
        std::vector<std::string> names;
        size_t consumed;
    } const cases[] = {
        {"From : To", {"From", "To"}, 9},
        {"from:to:", {"from", "to"}, 8},
        {" from;x", {"from"}, 5},
        {"from : ;", {"from"}, 7},
        {"Received : From : To : Subject : Date : Message-ID",
         {"Received", "From", "To", "Subject", "Date", "Message-ID"},
         50},
        {"from:from", {"from", "from"}, 9},
    };
    for (auto const& c : cases) {
        Range const range(c.text);
        DkimHeaderFields const fields(range.data(), range.size);
        EXPECT_EQ(fields.names(), c.names) << c.text;
        EXPECT_EQ(fields.consumed(), c.consumed) << c.text;
    }
    for (std::string text : {"", ":from", " ;from"}) {
        Range const range(text);
        EXPECT_EQ(failure([&] { DkimHeaderFields(range.data(), range.size); }),
                  "field name requires at least one character")
            << text;
    }
    EXPECT_TRUE(DkimHeaderFields("From:To", 7).contains("to"));
    EXPECT_FALSE(DkimHeaderFields("From:To", 7).contains("t"));
}

TEST(DkimHeaderFields, WritesBlanksWhereTheLineWouldPass74)
{
    std::string const a71(71, 'a'), a72(72, 'a'), a80(80, 'a'), n30(30, 'n'), m30(30, 'm'), k20(20, 'k');
    struct {
        std::vector<std::string> names;
        std::string written;
    } const cases[] = {
        {{"from", "to", "subject"}, "from:to:subject"},
        {{}, ""},
        // "h=" and two names of 30 reach column 64; the third would end at
        // 84, so a blank goes before it.
        {{n30, m30, k20}, n30 + ":" + m30 + ": " + k20},
        // A separator at column 73 and beyond 73.
        {{a71, "to"}, a71 + ": to"},
        {{a72, "to"}, a72 + " :to"},
        // A first name longer than the line.
        {{a80, "to"}, " " + a80 + " :to"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(MimeTest::written(DkimHeaderFields(c.names), Capabilities::utf8()), c.written);
    }
}

TEST(DkimCopiedHeaderFields, EntriesSeparatedByBars)
{
    struct {
        std::string text;
        std::vector<std::string> entries;
        size_t consumed;
    } const cases[] = {
        {"From:a=20b|To:c", {"From:a b", "To:c"}, 15},
        {"From:a=20b|To:c; s=sel", {"From:a b", "To:c"}, 15},
        {" From : x y | To:b", {"From:xy", "To:b"}, 18},
        {"Subject:caf=C3=A9", {"Subject:caf\xC3\xA9"}, 17},
        {"X:a=7Cb", {"X:a|b"}, 7},
    };
    for (auto const& c : cases) {
        Range const range(c.text);
        std::vector<std::string> entries;
        DkimCopiedHeaderFields const list(entries, range.data(), range.size);
        EXPECT_EQ(entries, c.entries) << c.text;
        EXPECT_EQ(list.consumed(), c.consumed) << c.text;
    }

    struct {
        std::string text;
        std::string error;
        std::vector<std::string> kept;
    } const errors[] = {
        {"From", "missing :", {}},
        {"", "field name requires at least one character", {}},
        // An entry after a "|" must be there; the entries read before it
        // stay in the caller's list.
        {"From:a|", "field name requires at least one character", {"From:a"}},
        {"From:a|To", "missing :", {"From:a"}},
        {"From:=4", "string too short for quoted chars", {}},
    };
    for (auto const& c : errors) {
        Range const range(c.text);
        std::vector<std::string> entries;
        EXPECT_EQ(failure([&] { DkimCopiedHeaderFields(entries, range.data(), range.size); }), c.error) << c.text;
        EXPECT_EQ(entries, c.kept) << c.text;
    }
}

TEST(DkimQuotedCharacter, TwoHexDigitsAfterTheEqualsSign)
{
    struct {
        std::string text;
        char value;
        size_t consumed;
        std::string error;
    } const cases[] = {
        {"41", 'A', 2, ""},
        {"ff", '\xFF', 2, ""},
        {" 4\r\n 1x", 'A', 6, ""},
        {"4", 0, 0, "string too short for quoted chars"},
        {"", 0, 0, "string too short for quoted chars"},
        {"4 ", 0, 0, "string too short for quoted chars"},
        {"4G", 0, 0, "invalid hex character"},
    };
    for (auto const& c : cases) {
        Range const range(c.text);
        char value = 0;
        size_t consumed = 0;
        EXPECT_EQ(failure([&] {
                      DkimQuotedCharacter const quoted(range.data(), range.size);
                      value = quoted.value();
                      consumed = quoted.consumed();
                  }),
                  c.error)
            << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(DkimQuotedCharacter, WrittenTextReadsBack)
{
    std::string const raw = std::string("a b|c=d;e\x01\xC3\xA9:~", 14) + std::string(1, '\0');
    std::string written;
    DkimQuotedCharacter::write(written, raw.data(), raw.size(), "|");
    EXPECT_EQ(written, "a=20b=7Cc=3Dd=3Be=01=C3=A9:~=00");
    Range const range(written);
    std::string read;
    EXPECT_EQ(DkimQuotedCharacter::text(read, range.data(), range.size), written.size());
    EXPECT_EQ(read, raw);
}

TEST(AuthenticationDomainPart, DottedNamesOnly)
{
    Range const range(std::string("example.org;"));
    AuthenticationDomainPart const domain(range.data(), range.size);
    EXPECT_EQ(domain.value(), "example.org");
    EXPECT_EQ(domain.consumed(), 11u);
    for (std::string text : {"org", ".org", "org.", "", "[127.0.0.1]"}) {
        Range const bad(text);
        EXPECT_EQ(failure([&] { AuthenticationDomainPart(bad.data(), bad.size); }), "invalid domain part") << text;
    }
}

} // namespace
