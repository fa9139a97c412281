// Authentication-Results values (RFC 8601): the examples of the RFC read
// strictly and written back (comments are not kept, version 1 is not
// written), the classification of property values, reasons and method
// versions, the errors of each piece, what lenient reading keeps, and the
// field put on top of a header, folded at its blanks.

#include "helpers.h"

#include "filter/memory.h"
#include "mime/auth/authenticationkeyword.h"
#include "mime/auth/authenticationnoresult.h"
#include "mime/auth/authenticationproperty.h"
#include "mime/auth/authenticationresult.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/authenticationvalue.h"
#include "mime/header.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Quillmere::Mime;
using MimeTest::errorOf;
using MimeTest::Range;

namespace {

AuthenticationResults read(std::string const& text, bool strict = true)
{
    Range const range(text);
    return AuthenticationResults(range.data(), range.size, strict);
}

std::string rewritten(std::string const& text, bool strict = true)
{
    return MimeTest::written(read(text, strict), Capabilities::utf8());
}

TEST(AuthenticationResults, RfcExamplesReadAndWrittenBack)
{
    struct {
        char const* text;
        char const* written;
    } const cases[] = {
        // RFC 8601 B.2: version 1 is the default and is not written.
        {"example.org 1; none", "example.org; none"},
        // B.3
        {"example.com; spf=pass smtp.mailfrom=example.net", "example.com; spf=pass smtp.mailfrom=example.net"},
        // B.4: the comment goes.
        {"example.com;\r\n          auth=pass (cram-md5) smtp.auth=sender@example.net;\r\n"
         "          spf=pass smtp.mailfrom=example.net",
         "example.com; auth=pass smtp.auth=sender@example.net; spf=pass smtp.mailfrom=example.net"},
        {"example.com; iprev=pass\r\n          policy.iprev=192.0.2.200",
         "example.com; iprev=pass policy.iprev=192.0.2.200"},
        // B.6, folded as in the RFC.
        {"mail-router.example.net;\r\n      dkim=pass (good signature) header.d=newyork.example.com\r\n"
         "            header.b=oINEO8hg;\r\n      dkim=fail (bad signature) header.d=mail-router.example.net\r\n"
         "            header.b=EToRSuvU",
         "mail-router.example.net; dkim=pass header.d=newyork.example.com header.b=oINEO8hg; dkim=fail "
         "header.d=mail-router.example.net header.b=EToRSuvU"},
        // B.7: reasons with a blank stay quoted.
        {"example.com;\r\n      dkim=pass reason=\"good signature\"\r\n        header.i=@mail-router.example.net;\r\n"
         "      dkim=fail reason=\"bad signature\"\r\n        header.i=@newyork.example.com",
         "example.com; dkim=pass reason=\"good signature\" header.i=@mail-router.example.net; dkim=fail "
         "reason=\"bad signature\" header.i=@newyork.example.com"},
        // A version other than 1 is written back after the id.
        {"example.org 2; none", "example.org 2; none"},
        // A quoted authserv-id is kept unquoted and needs no quotes.
        {"\"example.org\"; none", "example.org; none"},
        // Method versions: 1 is the default, 2 is written.
        {"example.org; dkim/1=pass; spf / 2 = fail", "example.org; dkim=pass; spf/2=fail"},
        // A token reason stays bare; "reason=" without a value before a
        // property leaves no reason.
        {"example.org; spf=neutral reason=\"norecord\"; spf=pass reason= smtp.mailfrom=example.net",
         "example.org; spf=neutral reason=norecord; spf=pass smtp.mailfrom=example.net"},
        // A plain value followed by a fold ends there, as one followed by a
        // blank does.
        {"example.org; dkim=pass header.s=sel1\r\n\theader.b=abcd", "example.org; dkim=pass header.s=sel1 header.b=abcd"},
        // "none" only as a whole word: "nonesuch" is a method.
        {"example.org; nonesuch=pass", "example.org; nonesuch=pass"},
        // So is "none" with a result or a version after it.
        {"example.org; none=pass; none (c) / 2 = fail", "example.org; none=pass; none/2=fail"},
        // "reason" is a reason only as a whole keyword before "=": as a
        // property's type, or the start of a longer one, it begins a
        // property.
        {"example.org; spf=pass reason.i=x reasonable.d=example.net",
         "example.org; spf=pass reason.i=x reasonable.d=example.net"},
        {"example.org; spf=pass reason=why reason . i = x", "example.org; spf=pass reason=why reason.i=x"},
        // A value ending in a dot stays quoted: bare, the blank and the
        // next property would read on as the local part of one address.
        {"example.org; dkim=pass header.s=\"sel.\" header.i=joe@example.org",
         "example.org; dkim=pass header.s=\"sel.\" header.i=joe@example.org"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool strict : {true, false}) {
            EXPECT_EQ(rewritten(c.text, strict), c.written);
            // What is written reads again as itself.
            EXPECT_EQ(rewritten(c.written, strict), c.written);
        }
    }
}

TEST(AuthenticationResults, ReadsIntoItsParts)
{
    AuthenticationResults const field =
        read("example.com; auth=pass (cram-md5) smtp.auth=sender@example.net; spf/2=fail "
             "reason=\"sender not listed\" smtp.mailfrom=example.net");
    EXPECT_EQ(field.authservId(), "example.com");
    EXPECT_EQ(field.version(), 1);
    ASSERT_EQ(field.results().size(), 2u);
    AuthenticationResult const& auth = field.results()[0];
    EXPECT_EQ(auth.method(), "auth");
    EXPECT_EQ(auth.result(), "pass");
    EXPECT_EQ(auth.reason(), "");
    ASSERT_EQ(auth.properties().size(), 1u);
    EXPECT_EQ(auth.properties()[0].ptype(), "smtp");
    EXPECT_EQ(auth.properties()[0].property(), "auth");
    EXPECT_EQ(auth.properties()[0].kind(), AuthenticationProperty::Address);
    AuthenticationResult const& spf = field.results()[1];
    EXPECT_EQ(spf.method(), "spf");
    EXPECT_EQ(spf.version(), 2);
    EXPECT_EQ(spf.result(), "fail");
    EXPECT_EQ(spf.reason(), "sender not listed");
    // operator[] ignores the case of the name, not its length.
    EXPECT_EQ(spf["SMTP.MailFrom"], "example.net");
    EXPECT_EQ(spf["smtp.mailfro"], "");
    EXPECT_EQ(spf["header.d"], "");
    EXPECT_EQ(auth["smtp.auth"], "sender@example.net");
}

TEST(AuthenticationResults, ClassifiesPropertyValues)
{
    struct {
        char const* value;
        AuthenticationProperty::Kind kind;
        char const* text;
        char const* local;
        char const* domain;
        char const* written;
    } const cases[] = {
        {"sender@example.net", AuthenticationProperty::Address, "sender@example.net", "sender", "example.net",
         "smtp.mailfrom=sender@example.net"},
        {"\"John  Q\"@example.net", AuthenticationProperty::Address, "\"John  Q\"@example.net", "John  Q",
         "example.net", "smtp.mailfrom=\"John  Q\"@example.net"},
        {"@example.net", AuthenticationProperty::AtDomain, "@example.net", "", "example.net",
         "smtp.mailfrom=@example.net"},
        {"example.net", AuthenticationProperty::Domain, "example.net", "", "example.net", "smtp.mailfrom=example.net"},
        {"192.0.2.200", AuthenticationProperty::Domain, "192.0.2.200", "", "192.0.2.200", "smtp.mailfrom=192.0.2.200"},
        {"oINEO8hg", AuthenticationProperty::Plain, "oINEO8hg", "", "", "smtp.mailfrom=oINEO8hg"},
        // A quoted string is a plain value, unquoted; written back quoted
        // with its backslashes and quotes escaped.
        {"\"a b\"", AuthenticationProperty::Plain, "a b", "", "", "smtp.mailfrom=\"a b\""},
        {"\"x\\\\y\\\"z\"", AuthenticationProperty::Plain, "x\\y\"z", "", "", "smtp.mailfrom=\"x\\\\y\\\"z\""},
        // A token needs no quotes even when it was quoted, unless it ends
        // in a dot.
        {"\"token\"", AuthenticationProperty::Plain, "token", "", "", "smtp.mailfrom=token"},
        {"\"token.\"", AuthenticationProperty::Plain, "token.", "", "", "smtp.mailfrom=\"token.\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        std::string const text = std::string("smtp.mailfrom=") + c.value;
        Range const range(text);
        AuthenticationProperty const property(range.data(), range.size);
        EXPECT_EQ(property.kind(), c.kind);
        EXPECT_EQ(property.text(), c.text);
        EXPECT_EQ(property.local(), c.local);
        EXPECT_EQ(property.domain(), c.domain);
        EXPECT_EQ(property.consumed(), text.size());
        EXPECT_EQ(MimeTest::written(property, Capabilities::utf8()), c.written);
    }
}

TEST(AuthenticationResults, PlainValuesReadBackAsPlainValues)
{
    // A plain value that was quoted and whose bare form would begin with a
    // domain stays quoted: bare, it would read back as a domain (and what
    // follows the domain as a bad property). Bare forms that read back as
    // the same plain value stay bare.
    struct {
        char const* value;
        char const* written;
    } const cases[] = {
        {"\"r.e\"", "e.0=\"r.e\""},
        {"\"1.2\"", "e.0=\"1.2\""},
        {"\"a.b,c\"", "e.0=\"a.b,c\""},
        {"\"mail.example.org!x\"", "e.0=\"mail.example.org!x\""},
        {"\"a_b.c\"", "e.0=a_b.c"},
        {"\".a.b\"", "e.0=.a.b"},
        {"\"a,b.c\"", "e.0=a,b.c"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        std::string const field = std::string("e;m=s e.0=") + c.value;
        AuthenticationResults const first = read(field);
        AuthenticationProperty const& property = first.results().at(0).properties().at(0);
        ASSERT_EQ(property.kind(), AuthenticationProperty::Plain);
        std::string const written = MimeTest::written(first, Capabilities::utf8());
        EXPECT_EQ(written, std::string("e; m=s ") + c.written);
        for (bool strict : {true, false}) {
            AuthenticationResults const again = read(written, strict);
            ASSERT_EQ(again.results().size(), 1u);
            ASSERT_EQ(again.results()[0].properties().size(), 1u);
            AuthenticationProperty const& back = again.results()[0].properties()[0];
            EXPECT_EQ(back.kind(), AuthenticationProperty::Plain);
            EXPECT_EQ(back.text(), property.text());
            EXPECT_EQ(MimeTest::written(again, Capabilities::utf8()), written);
        }
    }
    // The same for a value the program classified: not a whole domain, so
    // plain, but beginning with one.
    AuthenticationResult result("dkim", "pass");
    result.append(AuthenticationProperty("header", "s", "sel.example,x"));
    EXPECT_EQ(MimeTest::written(result, Capabilities::utf8()), "; dkim=pass header.s=\"sel.example,x\"");
}

TEST(AuthenticationResults, StrictClassificationTakesTheWholeValue)
{
    struct {
        char const* value;
        AuthenticationProperty::Kind kind;
        char const* written;
    } const cases[] = {
        {"joe@example.org", AuthenticationProperty::Address, "header.i=joe@example.org"},
        {"@example.org", AuthenticationProperty::AtDomain, "header.i=@example.org"},
        // A DKIM b= value is no token: it is quoted.
        {"AbC+/12=", AuthenticationProperty::Plain, "header.i=\"AbC+/12=\""},
        // An address followed by more is one plain value.
        {"joe@example.org more", AuthenticationProperty::Plain, "header.i=\"joe@example.org more\""},
        // An empty value writes nothing.
        {"", AuthenticationProperty::Plain, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        AuthenticationProperty const property("header", "i", c.value);
        EXPECT_EQ(property.kind(), c.kind);
        EXPECT_EQ(MimeTest::written(property, Capabilities::utf8()), c.written);
    }
}

TEST(AuthenticationResults, ErrorsOfThePieces)
{
    struct {
        char const* piece;
        char const* text;
        char const* error;
    } const cases[] = {
        {"field", "", "Value requires at least one valid character"},
        {"field", "\"example.org; none", "unfinished quoted string"},
        {"field", "example.org", "no information about results was found, and '; none' was not included"},
        {"field", "example.org;", "error in authentication result"},
        {"field", "example.org; spf pass", "error in authentication result"},
        {"field", "example.org; spf=pass smtp.mailfrom", "error in authentication result"},
        // Strict reading does not pass over results after "none".
        {"field", "example.org; none; spf=pass", "error in authentication result"},
        {"result", "spf=pass", "missing ;"},
        {"result", "; spf pass", "missing ="},
        {"result", "; spf/=pass", "No method version number provided, while a '/' is present."},
        {"result", "; =pass", "Keyword may not be empty"},
        {"result", "; spf-=pass", "Keyword may not end in '-'"},
        {"result", "; spf=pass reason pass", "missing ="},
        {"result", "; spf=pass bad", "malformed authentication result"},
        {"property", "smtp mailfrom=x", "missing ."},
        {"property", "smtp.mailfrom x", "missing ="},
        {"property", "smtp.mailfrom=", "Value requires at least one valid character"},
        {"property", "smtp.mailfrom=a/b", "not parsable as value"},
        // An "@" that no domain follows is neither an address nor a value.
        {"property", "smtp.mailfrom=user@", "not parsable as value"},
        {"property", "smtp.mailfrom=@host", "Value requires at least one valid character"},
        {"field", "example.org; spf=pass smtp.mailfrom=@host", "error in authentication result"},
        {"property", "smtp.mailfrom=\"a", "unfinished quoted string"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        std::string const piece = c.piece;
        EXPECT_EQ(errorOf([&] {
                      if (piece == "field") AuthenticationResults(range.data(), range.size, true);
                      if (piece == "result") AuthenticationResult(range.data(), range.size, true);
                      if (piece == "property") AuthenticationProperty(range.data(), range.size);
                  }),
                  c.error);
    }
    // A version too large for 32 bits.
    EXPECT_THROW(read("example.org 99999999999; none"), std::out_of_range);
    EXPECT_THROW(read("example.org 99999999999; none", false), std::out_of_range);
}

TEST(AuthenticationResults, LenientReadingKeepsWhatReads)
{
    struct {
        char const* text;
        char const* written;
    } const cases[] = {
        // A result that does not read is skipped to the next ";".
        {"example.org; spf pass; dkim=pass header.d=example.org", "example.org; dkim=pass header.d=example.org"},
        {"example.org garbage; dkim=pass", "example.org; dkim=pass"},
        {"example.org; spf=pass (unclosed; dkim=pass", "example.org; none"},
        // A property that does not read is skipped to the next blank, and
        // one that stops at a ";" ends its result there.
        {"example.org; spf=pass junk/x smtp.mailfrom=example.net", "example.org; spf=pass smtp.mailfrom=example.net"},
        {"example.org; spf=pass smtp.mailfrom; dkim=fail", "example.org; spf=pass; dkim=fail"},
        // A value with an "@" before no domain is skipped whole, its "@"
        // not dropped from it.
        {"example.org; spf=pass smtp.mailfrom=@host smtp.helo=example.net",
         "example.org; spf=pass smtp.helo=example.net"},
        // Only an id: no results, written with "none"; text after "none"
        // is not read.
        {"example.org", "example.org; none"},
        {"example.org; none; spf=pass", "example.org; none"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rewritten(c.text, false), c.written);
    }
}

TEST(AuthenticationResults, LexicalPieces)
{
    struct {
        char const* text;
        size_t consumed; // 0: throws `error`
        char const* value;
        char const* error;
    } const keywords[] = {
        {"dkim=pass", 4, "dkim", ""},
        {"-x1 y", 3, "-x1", ""},
        {"", 0, "", "Keyword may not be empty"},
        {"=pass", 0, "", "Keyword may not be empty"},
        {"sender-=x", 0, "", "Keyword may not end in '-'"},
    };
    for (auto const& c : keywords) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        std::string out = "unchanged";
        if (c.consumed == 0) {
            EXPECT_EQ(errorOf([&] { AuthenticationKeyword(out, range.data(), range.size); }), c.error);
            EXPECT_EQ(out, "unchanged");
        } else {
            EXPECT_EQ(AuthenticationKeyword(out, range.data(), range.size).consumed(), c.consumed);
            EXPECT_EQ(out, c.value);
        }
    }
    struct {
        char const* text;
        size_t consumed;
        char const* value;
    } const values[] = {
        {"a,b\xC3\xA9;x", 5, "a,b\xC3\xA9"},
        {"\"\"rest", 2, ""},
        {"\"a (b)\" c", 7, "a (b)"},
        {"tok=en", 3, "tok"},
    };
    for (auto const& c : values) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        std::string out;
        EXPECT_EQ(AuthenticationValue(out, range.data(), range.size).consumed(), c.consumed);
        EXPECT_EQ(out, c.value);
    }
    for (char const* text : {"", "=x", " x", "/x", "\x01"}) {
        Range const range(text);
        std::string out;
        EXPECT_EQ(errorOf([&] { AuthenticationValue(out, range.data(), range.size); }),
                  "Value requires at least one valid character");
    }
    struct {
        char const* text;
        bool none;
        size_t consumed;
    } const nones[] = {
        {"; none", true, 6},
        {" (c) ;\r\n none (trailing)", true, 13},
        {";none", true, 5},
        {"; None", false, 0},
        {"; nonesuch=pass", false, 0},
        {"; none=pass", false, 0},
        {"; none (c) /2=pass", false, 0},
        // Where a comment does not end, nothing follows the word.
        {"; none (unclosed", true, 6},
        {"none", false, 0},
        {" (unclosed ; none", false, 0},
    };
    for (auto const& c : nones) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        AuthenticationNoResult const none(range.data(), range.size);
        EXPECT_EQ(none.none(), c.none);
        EXPECT_EQ(none.consumed(), c.consumed);
    }
}

TEST(AuthenticationResults, BuiltFieldsQuoteWhatWouldNotReadBack)
{
    AuthenticationResults field("mail server");
    EXPECT_EQ(MimeTest::written(field, Capabilities::utf8()), "\"mail server\"; none");
    AuthenticationResult result("dkim", "fail");
    result.reason("signature did not verify");
    result.append(AuthenticationProperty("header", "d", "example.org"));
    result.append(AuthenticationProperty("header", "b", ""));
    result.append(AuthenticationProperty("header", "b", "ab/+c"));
    field.append(result);
    // A method named "none", a property typed "reason", an "@" before no
    // domain and a value ending in a dot before an address.
    AuthenticationResult none("none", "pass");
    none.append(AuthenticationProperty("reason", "i", "x"));
    none.append(AuthenticationProperty("smtp", "mailfrom", "user@"));
    none.append(AuthenticationProperty("header", "i", "@host"));
    none.append(AuthenticationProperty("header", "s", "sel."));
    none.append(AuthenticationProperty("header", "i", "joe@example.org"));
    field.append(none);
    std::string const written = MimeTest::written(field, Capabilities::utf8());
    EXPECT_EQ(written,
              "\"mail server\"; dkim=fail reason=\"signature did not verify\" header.d=example.org header.b=\"ab/+c\"; "
              "none=pass reason.i=x smtp.mailfrom=\"user@\" header.i=\"@host\" header.s=\"sel.\" "
              "header.i=joe@example.org");
    EXPECT_EQ(rewritten(written), written);
    EXPECT_EQ(rewritten(written, false), written);
    EXPECT_EQ(read(written).results().back().properties().size(), 5u);
}

TEST(AuthenticationResults, LeavesOutBytesNoLineHolds)
{
    // CR, LF and NUL bytes are left out, and the form is chosen for what is
    // left: bare, or nothing at all.
    AuthenticationResults cut(std::string("example\r\n.org\0", 15));
    AuthenticationResult dkim("dkim", "pass");
    dkim.reason(std::string("\0", 1));
    dkim.append(AuthenticationProperty("header", "s", "\r\n"));
    dkim.append(AuthenticationProperty("header", "b", std::string("ab\0c", 4)));
    cut.append(dkim);
    EXPECT_EQ(MimeTest::written(cut, Capabilities::utf8()), "example.org; dkim=pass header.b=abc");
    // A sink that keeps stable pieces by reference, read after the write:
    // the texts with bytes left out are copies that are gone by then (long
    // enough to live on the heap, where the sanitizer sees them go).
    {
        AuthenticationResults longer(std::string("mail\r\n.relay.example.org\0", 25));
        AuthenticationResult spf("spf", "pass");
        spf.append(AuthenticationProperty("smtp", "helo", std::string("relay.example\0.net.example", 26)));
        spf.append(AuthenticationProperty("header", "s", std::string("selector-of-the\0-relay-2024", 27)));
        longer.append(spf);
        Quillmere::Filter::Memory memory;
        longer.encode(Capabilities::utf8(), static_cast<Quillmere::Filter::Result*>(&memory), true);
        // A plain value that would read back as a domain is quoted.
        EXPECT_EQ(memory.str(), "mail.relay.example.org; spf=pass smtp.helo=\"relay.example.net.example\" "
                                "header.s=selector-of-the-relay-2024");
    }

    // The same for a quoted string read from a field.
    std::string const text("\"example\0.org\"; spf=pass reason=\"\0\" smtp.mailfrom=\"a\0b\"", 55);
    for (bool strict : {true, false}) {
        EXPECT_EQ(rewritten(text, strict), "example.org; spf=pass smtp.mailfrom=ab");
    }
}

TEST(AuthenticationResults, QuotedWhiteSpaceReadsBackAsRead)
{
    // A tab, vertical tab or form feed in a value (the program's own text,
    // or a quoted pair of a field) must come back as itself: written bare
    // inside the quotes, a reader takes it for white space, a blank.
    for (std::string const space : {"\t", "\v", "\f"}) {
        SCOPED_TRACE(::testing::PrintToString(space));
        AuthenticationResults built("mail" + space + "server");
        AuthenticationResult dkim("dkim", "fail");
        dkim.reason("bad" + space + "signature");
        dkim.append(AuthenticationProperty("header", "b", "ab" + space + "cd"));
        built.append(dkim);
        std::string const written = MimeTest::written(built, Capabilities::utf8());
        EXPECT_EQ(written, "\"mail\\" + space + "server\"; dkim=fail reason=\"bad\\" + space +
                               "signature\" header.b=\"ab\\" + space + "cd\"");
        for (bool strict : {true, false}) {
            AuthenticationResults const again = read(written, strict);
            EXPECT_EQ(again.authservId(), "mail" + space + "server");
            ASSERT_EQ(again.results().size(), 1u);
            AuthenticationResult const& result = again.results()[0];
            EXPECT_EQ(result.reason(), "bad" + space + "signature");
            ASSERT_EQ(result.properties().size(), 1u);
            EXPECT_EQ(result.properties()[0].text(), "ab" + space + "cd");
            // Folded, and into a wrap, it is the same text.
            EXPECT_EQ(MimeTest::unfolded(MimeTest::folded(again, Capabilities::utf8(), "")), written);
            EXPECT_EQ(MimeTest::unfolded(MimeTest::wrapped(again, Capabilities::utf8(), "")), written);
        }
    }
    // A quoted pair read from a field keeps its byte; bare white space in
    // quotes is a blank and stays one.
    std::string const text = "\"a\\\tb\"; spf=pass reason=\"c\td\" smtp.helo=\"e\\\ff\"";
    for (bool strict : {true, false}) {
        AuthenticationResults const field = read(text, strict);
        EXPECT_EQ(field.authservId(), "a\tb");
        EXPECT_EQ(field.results()[0].reason(), "c d");
        std::string const written = MimeTest::written(field, Capabilities::utf8());
        EXPECT_EQ(written, "\"a\\\tb\"; spf=pass reason=\"c d\" smtp.helo=\"e\\\ff\"");
        EXPECT_EQ(read(written, strict).authservId(), "a\tb");
        EXPECT_EQ(rewritten(written, strict), written);
    }
}

TEST(AuthenticationResults, PrependedOnTopAndFolded)
{
    Header header;
    header.append("From", "a@example.org");
    header.append("Subject", "hello");
    AuthenticationResults const field =
        read("mail-router.example.net; dkim=pass reason=\"good  signature\" header.d=newyork.example.com "
             "header.b=oINEO8hg; dkim=fail header.d=mail-router.example.net header.b=EToRSuvU; "
             "spf=pass smtp.mailfrom=bounces@lists.example.org");
    header.prepend(field);
    ASSERT_EQ(header.size(), 3u);
    EXPECT_TRUE(header[0].key().equals("Authentication-Results", 22));
    EXPECT_TRUE(header[1].key().equals("From", 4));

    std::string const line(header[0].data(), header[0].size());
    std::vector<std::string> const lines = MimeTest::lines(line);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.back(), ""); // the field ends in CR LF
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 78u) << lines[i];
        if (i > 0) {
            EXPECT_EQ(lines[i][0], ' ');
        }
    }
    // Unfolded, it is the field's own text; the double blank inside the
    // quoted reason is neither folded nor collapsed.
    std::string const unfolded = MimeTest::unfolded(line);
    EXPECT_EQ(unfolded, "Authentication-Results: " + field.str(true));
    EXPECT_NE(unfolded.find("\"good  signature\""), std::string::npos);
    // It reads back as the same field.
    Range const range(std::string(header[0].value().data(), header[0].value().size()));
    EXPECT_EQ(MimeTest::written(AuthenticationResults(range.data(), range.size, true), Capabilities::utf8()),
              field.str(true));
}

} // namespace
