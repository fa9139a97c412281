// The content header fields (Content-Type, Content-Disposition,
// Content-Transfer-Encoding, Content-ID), the date and the two identifiers
// of a new message: what each reads from a field value, the errors it
// raises, what it writes, and how the header stores and writes them.

#include "helpers.h"

#include "mime/contentdisposition.h"
#include "mime/contentid.h"
#include "mime/contenttransferencoding.h"
#include "mime/contenttype.h"
#include "mime/datetime.h"
#include "mime/header.h"
#include "mime/object.h"
#include "mime/randomid.h"

#include "toolbox/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

// The range is a member rather than a local of the constructor, so the text handed to parse()
// lives as long as the header does. The parse stands in the constructor's body because the Header
// base is built before the range member is.
struct Parsed : Header {
    explicit Parsed(std::string const& text) : range(text) { parse(range.data(), range.size); }
    Range range;
};

// The header's lines as written under `caps`, without the empty line.
std::string fields(Header const& header, Capabilities const& caps = Capabilities::standard())
{
    std::string all = MimeTest::written(header, caps);
    // The closing empty line is the last CRLF, two characters, so the count stops short of it. A
    // header written as "A: 1\r\n\r\n" comes back as "A: 1\r\n", with the last field's own line
    // end kept.
    return all.substr(0, all.size() - 2);
}

TEST(ContentTransferEncoding, ReadsTheFiveNames)
{
    // The codes count the names from 0 in the order of the names table further down. The last two
    // rows show that white space around the value and the case of its letters do not matter.
    struct {
        char const* value;
        int code;
    } const cases[] = {
        {"quoted-printable", 0}, {"base64", 1},      {"8bit", 2},         {"7bit", 3},
        {"binary", 4},           {" \tBASE64 \r\n", 1}, {"Quoted-Printable", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        Range const range(c.value);
        EXPECT_EQ(ContentTransferEncoding::parse(range.data(), range.size), c.code);
        // The constructor is checked next to the static parse(), as both must read the same code
        // from the same text.
        ContentTransferEncoding const encoding(range.data(), range.size);
        EXPECT_EQ(encoding.code(), c.code);
    }
    // Near misses: a known name with a character more, with a space inside or with its parts
    // swapped, and an empty or blank value. A name must match as a whole, and nothing in the value
    // is not taken for a default here, unlike in extract().
    for (char const* bad : {"base64x", "gzip", "", "   ", "bit7", "base 64", "7 bit"}) {
        SCOPED_TRACE(bad);
        Range const range(bad);
        EXPECT_EQ(MimeTest::errorOf([&] { ContentTransferEncoding::parse(range.data(), range.size); }),
                  "unknown transfer encoding");
    }
    // Written by name; a code outside the table is "unknown".
    for (int code = 0; code < 6; ++code) {
        // Code 5 is one past the last real encoding, so the loop to 6 also reaches "unknown".
        char const* const names[] = {"quoted-printable", "base64", "8bit", "7bit", "binary", "unknown"};
        EXPECT_EQ(MimeTest::written(ContentTransferEncoding(code), Capabilities::standard()), names[code]);
    }
}

TEST(ContentTransferEncoding, ExtractedFromAHeaderAsSevenBitWhenAbsentOrUnknown)
{
    // 3 is the code of 7bit. An absent field and an unknown name both end there, where parse()
    // would raise an error for the name.
    EXPECT_EQ(ContentTransferEncoding::extract(Header()), 3);
    EXPECT_EQ(ContentTransferEncoding::extract(Parsed("Content-Transfer-Encoding: gzip\r\n\r\n")), 3);
    Parsed const header("Subject: x\r\ncontent-transfer-encoding:  Base64\r\n\r\n");
    // The encoding can be built from a header, from a pointer to one and from an object, whose own
    // header is then read. The field is found although its name is in lower case here.
    EXPECT_EQ(ContentTransferEncoding(header).code(), 1);
    EXPECT_EQ(ContentTransferEncoding(&header).code(), 1);
    Object object;
    object.header().set("Content-Transfer-Encoding", "binary");
    EXPECT_EQ(ContentTransferEncoding(object).code(), 4);
}

// extract() answers without an exception; its code is still that of the
// first field read by parse(), or 7bit where parse() throws.
TEST(ContentTransferEncoding, ExtractAgreesWithParse)
{
    // The expected code is worked out the slow way, through get() and the throwing parse().
    // Catching everything lets one handler answer for a rejected value and for whatever get() may
    // throw. The cast to int is needed because a lambda without a declared return type must return
    // the same type everywhere.
    auto const reference = [](Header const& header) {
        try {
            Value const& value = header.get("content-transfer-encoding");
            return ContentTransferEncoding::parse(value.data(), value.size());
        } catch (...) {
            return int(ContentTransferEncoding::SevenBit);
        }
    };
    // The two texts with a repeated field tell a first-field lookup from a search for a usable
    // value: gzip before base64 must give 7bit (3), and base64 before gzip must give 1. The last
    // text has its value on a continuation line, so the line break and the space ahead of "binary"
    // have to be skipped.
    char const* const texts[] = {
        "\r\n",
        "Subject: x\r\n\r\n",
        "Content-Transfer-Encoding:\r\n\r\n",
        "Content-Transfer-Encoding:   \r\n\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
        "Content-Transfer-Encoding: BASE64 \r\n\r\n",
        "Content-Transfer-Encoding: 8bit\r\n\r\n",
        "CONTENT-TRANSFER-ENCODING: Binary\r\n\r\n",
        "Content-Transfer-Encoding: 7bit\r\n\r\n",
        "Content-Transfer-Encoding: gzip\r\n\r\n",
        "Content-Transfer-Encoding: base64x\r\n\r\n",
        "Content-Transfer-Encoding: base 64\r\n\r\n",
        "Content-Transfer-Encoding: \xc3\xa9\r\n\r\n",
        "Content-Transfer-Encoding: gzip\r\nContent-Transfer-Encoding: base64\r\n\r\n",
        "Content-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: gzip\r\n\r\n",
        "Content-Transfer-Encoding:\r\n binary\r\n\r\n",
    };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        Parsed const header(text);
        EXPECT_EQ(ContentTransferEncoding::extract(header), reference(header));
    }
    // The first text above is an empty block that was parsed; this is a header that never saw a
    // parse.
    EXPECT_EQ(ContentTransferEncoding::extract(Header()), reference(Header()));
}

TEST(Capabilities, CompatibleEncodings)
{
    for (int code = 0; code < 5; ++code) {
        SCOPED_TRACE(code);
        // 8bit and binary need an 8-bit channel.
        EXPECT_EQ(Capabilities::standard().compatible(code), code != 2 && code != 4);
        // The UTF-8 capabilities take all five codes, the standard ones only 0, 1 and 3.
        EXPECT_TRUE(Capabilities::utf8().compatible(code));
    }
}

TEST(ContentType, ReadsTheMediaTypeAndItsParameters)
{
    // The text has a leading space, no space after the first semicolon and a quoted name with a
    // space in it, so that offsets, separators and unquoting all show in the results.
    Range const range(" text/html;charset=utf-8; name=\"a b.html\"");
    ContentType const type(range.data(), range.size, true);
    EXPECT_EQ(type.type().text(), "text/html");
    EXPECT_EQ(type.type().length(), 9u);
    // start() points into the caller's own text, past the leading space, so the pointer is good
    // only while the range exists.
    EXPECT_EQ(type.type().start(), range.data() + 1);
    EXPECT_EQ(std::string(type.type().subtype(), type.type().subtypeLength()), "html");
    // The end is an offset from the start of the range, and it counts the semicolon: one space,
    // nine characters of type and the ";" make 11. Parameters are read from there on.
    EXPECT_EQ(type.type().end(), 11u);
    EXPECT_TRUE(type.type().main("TEXT"));
    // Both halves are compared as a whole and without regard to case, so a mere prefix such as
    // "tex" or "htm" does not match.
    EXPECT_FALSE(type.type().main("tex"));
    EXPECT_TRUE(type.type().sub("HTML"));
    EXPECT_FALSE(type.type().sub("htm"));
    EXPECT_TRUE(type.type().equals("Text/HTML"));
    EXPECT_FALSE(type.type().equals("text/htmlx"));
    EXPECT_TRUE(type.type().equals(std::string("text/html")));
    EXPECT_EQ(type.params().get("charset"), "utf-8");
    EXPECT_EQ(type.params().get("name"), "a b.html");

    // Without parameters the type runs to the end of the text; an empty
    // main type passes.
    Range const bare("image/png");
    // With no semicolon to count, the end is just the length of the text, 9.
    EXPECT_EQ(ContentType(bare.data(), bare.size, true).type().end(), 9u);
    Range const noMain("/x");
    EXPECT_TRUE(ContentType(noMain.data(), noMain.size, true).type().main(""));
}

TEST(ContentType, Errors)
{
    // White space is allowed ahead of the type but not inside it or before the semicolon. Bytes
    // outside ASCII and the DEL character are refused as well. A blank text is reported as lacking
    // its main type, not its subtype, and a missing boundary quotes the whole value in the
    // message, with its case kept.
    struct {
        char const* text;
        char const* error;
    } const cases[] = {
        {"text/html ; charset=utf-8", "invalid content-type"},
        {"text /html", "invalid content-type"},
        {"text/h\xC3\xA9", "invalid content-type"},
        {"text/h\x7Fl", "invalid content-type"},
        {"text", "no subtype in content-type"},
        {"text/", "no subtype in content-type"},
        {"text;charset=x", "no subtype in content-type"},
        {"a/b/c", "only one slash can be used in a content-type"},
        {"  \t ", "no maintype in content-type"},
        {"", "no maintype in content-type"},
        {"multipart/mixed; charset=x", "boundary missing for content-type: multipart/mixed; charset=x"},
        {"Multipart/Related", "boundary missing for content-type: Multipart/Related"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        EXPECT_EQ(MimeTest::errorOf([&] { ContentType(range.data(), range.size, true); }), c.error);
    }
    // Without the boundary check a multipart type needs no boundary.
    Range const mixed("multipart/mixed");
    // The last argument asks for the boundary check; with false, the same text that is an error
    // above is read as a multipart type.
    EXPECT_TRUE(ContentType(mixed.data(), mixed.size, false).type().main("multipart"));
    Range const bounded("multipart/mixed; boundary=\"=_a b\"");
    EXPECT_EQ(ContentType(bounded.data(), bounded.size, true).params().get("boundary"), "=_a b");
}

// The checking form refuses exactly what the constructor refuses, reads
// the same value otherwise, and throws nothing.
TEST(ContentType, CheckingFormAgreesWithTheConstructor)
{
    // The list mixes accepted and refused texts, among them multipart types with and without a
    // boundary, whose outcome depends on the strict flag, and a comment in the parameters that is
    // never closed.
    char const* const texts[] = {
        "text/html; charset=utf-8",
        " image/png",
        "/x",
        "text/;",
        "multipart/mixed; boundary=XYZ",
        "multipart/mixed",
        "Multipart/Related; charset=x",
        "text/html ; charset=utf-8",
        "text",
        "a/b/c",
        "  \t ",
        "",
        "text/h\xC3\xA9",
        "text/plain; (unfinished",
    };
    for (char const* text : texts) {
        for (bool strict : {true, false}) {
            SCOPED_TRACE(std::string(text) + (strict ? " (strict)" : ""));
            Range const range(text);
            // An optional holds the outcome of the constructor: when emplace() throws, it stays
            // empty, so "refused" can be compared directly with the empty result of the checking
            // form.
            std::optional<ContentType> thrown;
            try {
                thrown.emplace(range.data(), range.size, strict);
            } catch (std::runtime_error const&) {
            }
            std::optional<ContentType> checked;
            EXPECT_NO_THROW(checked = ContentType::parse(range.data(), range.size, strict));
            // This has to be an ASSERT, which leaves the test on a mismatch: the lines below
            // dereference both optionals, and the check of one of them stands for both.
            ASSERT_EQ(checked.has_value(), thrown.has_value());
            if (!checked) continue;
            EXPECT_EQ(checked->type().text(), thrown->type().text());
            EXPECT_EQ(checked->type().end(), thrown->type().end());
            EXPECT_EQ(MimeTest::written(*checked, Capabilities::standard()),
                      MimeTest::written(*thrown, Capabilities::standard()));
        }
        // The media type alone takes no strict flag, so its two forms are compared once for each
        // text, outside the inner loop.
        Range const range(text);
        std::optional<ContentType::Type> type;
        EXPECT_NO_THROW(type = ContentType::Type::parse(range.data(), range.size));
        bool throws = false;
        try {
            // The object is a temporary that is dropped at once; only whether its construction
            // throws matters.
            ContentType::Type(range.data(), range.size);
        } catch (std::runtime_error const&) {
            throws = true;
        }
        EXPECT_EQ(type.has_value(), !throws) << text;
    }
    // Independently: what is refused in either form.
    Range const multipart("multipart/mixed");
    // Agreement alone would also hold if both forms made the same mistake, so a few outcomes are
    // stated outright.
    EXPECT_FALSE(ContentType::parse(multipart.data(), multipart.size, true));
    EXPECT_TRUE(ContentType::parse(multipart.data(), multipart.size, false));
    Range const slashes("a/b/c");
    EXPECT_FALSE(ContentType::parse(slashes.data(), slashes.size, false));
}

// As for the type: the disposition's and the identifier's checking forms
// refuse exactly what their constructors refuse and read the same value
// otherwise.
TEST(ContentDisposition, CheckingFormAgreesWithTheConstructor)
{
    // The texts vary what follows the word: nothing, a bare semicolon, a space before the
    // semicolon, a comment directly behind it, and a comment left open in the parameters.
    char const* const texts[] = {
        "inline", " attachment; filename=a.png", "inline;", ";", "", " \t ", "in line", "in\xC3\xA9",
        "Inline ; filename=\"x y.png\"", "attachment; (unfinished", "inline(comment)",
    };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        Range const range(text);
        std::optional<ContentDisposition> thrown;
        try {
            thrown.emplace(range.data(), range.size);
        } catch (std::runtime_error const&) {
        }
        std::optional<ContentDisposition> checked;
        EXPECT_NO_THROW(checked = ContentDisposition::parse(range.data(), range.size));
        ASSERT_EQ(checked.has_value(), thrown.has_value());
        std::optional<ContentDisposition::Setting> setting;
        EXPECT_NO_THROW(setting = ContentDisposition::Setting::parse(range.data(), range.size));
        // The setting is the part before the parameters. Since it must be refused exactly when the
        // whole field is, no text in this list may be refused on account of its parameters.
        EXPECT_EQ(setting.has_value(), thrown.has_value());
        if (!checked) continue;
        EXPECT_EQ(checked->setting().text(), thrown->setting().text());
        EXPECT_EQ(checked->setting().end(), thrown->setting().end());
        EXPECT_EQ(setting->end(), thrown->setting().end());
        EXPECT_EQ(MimeTest::written(*checked, Capabilities::standard()),
                  MimeTest::written(*thrown, Capabilities::standard()));
    }
    Range const blank(" ; filename=a");
    // Parameters do not make up for a missing type: with only a space before the semicolon, the
    // field is refused.
    EXPECT_FALSE(ContentDisposition::parse(blank.data(), blank.size));
}

TEST(ContentID, CheckingFormAgreesWithTheConstructor)
{
    // Besides good identifiers, the list has texts with either bracket missing, with nothing
    // between the brackets, with a second closing bracket, with a character ahead of the opening
    // one, and with 8-bit bytes inside.
    char const* const texts[] = {
        "<a@b>", "  <a@b> trailing", "<>", "<a@b", "a@b>", "", " \t", "x<a@b>", "<a@b>>", "<\xC3\xA9@b>",
    };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        Range const range(text);
        std::optional<ContentID> thrown;
        try {
            thrown.emplace(range.data(), range.size);
        } catch (std::runtime_error const&) {
        }
        std::optional<ContentID> checked;
        EXPECT_NO_THROW(checked = ContentID::parse(range.data(), range.size));
        ASSERT_EQ(checked.has_value(), thrown.has_value());
        if (!checked) continue;
        EXPECT_EQ(checked->id(), thrown->id());
    }
    Range const trailing("  <a@b> trailing");
    // The identifier keeps its brackets, while the spaces before it and the words after it are
    // dropped.
    EXPECT_EQ(ContentID::parse(trailing.data(), trailing.size)->id(), "<a@b>");
    Range const open("<a@b");
    EXPECT_FALSE(ContentID::parse(open.data(), open.size));
}

TEST(ContentType, DefaultNames)
{
    // A null name stands for a type that has no default. The type is compared whole and without
    // regard to case: "IMAGE/JPEG" has a name, "image/pngx" has none, although it begins like
    // "image/png".
    struct {
        char const* type;
        char const* name;
    } const cases[] = {
        {"text/html", "index.html"},
        {"text/text", "index.txt"},
        {"image/gif", "image.gif"},
        {"IMAGE/JPEG", "image.jpg"},
        {"image/jpg", "image.jpg"},
        {"image/png", "image.png"},
        {"image/svg+xml", "image.svg"},
        {"video/avi", "video.avi"},
        {"video/mp4", "video.mp4"},
        {"application/x-zip-compressed", "compressed.zip"},
        {"application/zip", "compressed.zip"},
        {"application/gzip", "compressed.gz"},
        {"text/plain", nullptr},
        {"image/pngx", nullptr},
        {"application/pdf", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        Range const range(c.type);
        char const* name = ContentType(range.data(), range.size, true).defaultName();
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST(ContentType, WrittenOnOneLineOrFolded)
{
    // The value is quoted in the source although it needs no quotes, which shows that writing
    // decides on the quotes anew instead of copying them.
    std::string const text = "multipart/alternative; boundary=\"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL\"";
    Range const range(text);
    ContentType type(range.data(), range.size, true);
    // The parameter's value has no tspecials, so it is written as a token.
    std::string const token = "multipart/alternative; boundary=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
    EXPECT_EQ(MimeTest::written(type, Capabilities::standard()), token);
    // On one line the field would take 94 characters, 14 for the name and 80 for the value. Folded
    // after the semicolon it becomes lines of 36 and 58 characters, and the space between the
    // parameters serves as the mark of the continuation line.
    EXPECT_EQ(MimeTest::folded(type, Capabilities::standard(), "Content-Type: "),
              "Content-Type: multipart/alternative;\r\n boundary=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL");
    // A parameter added by the program is written after the others.
    type.params().set("name", "Pr\xC3\xBC" "fung.txt");
    EXPECT_EQ(MimeTest::written(type, Capabilities::standard()), token + "; name*=utf-8''Pr%C3%BCfung.txt");
}

TEST(ContentDisposition, ReadsTheTypeAndItsParameters)
{
    Range const range("  attachment; filename=\"a;b.pdf\"");
    ContentDisposition const disposition(range.data(), range.size);
    EXPECT_EQ(disposition.setting().text(), "attachment");
    // Two spaces, ten letters and the semicolon make 13, counted as for the media type.
    EXPECT_EQ(disposition.setting().end(), 13u);
    EXPECT_TRUE(disposition.setting().equals("ATTACHMENT"));
    EXPECT_FALSE(disposition.setting().equals("attachments"));
    // A semicolon inside quotes belongs to the value and does not end the parameter. For the same
    // reason the quotes are written again below.
    EXPECT_EQ(disposition.params().get("filename"), "a;b.pdf");
    EXPECT_EQ(MimeTest::written(disposition, Capabilities::standard()), "attachment; filename=\"a;b.pdf\"");

    Range const inlined("x-my-inline2");
    // Hyphens and digits are accepted in the type, and an unfamiliar name is no error.
    EXPECT_EQ(ContentDisposition(inlined.data(), inlined.size).setting().length(), 12u);

    // Nothing before the semicolon is a missing value; a space or a slash within the type, or a
    // space before the semicolon, makes it an invalid one.
    struct {
        char const* text;
        char const* error;
    } const cases[] = {
        {"; filename=a", "no content-disposition value"},
        {"   ", "no content-disposition value"},
        {"", "no content-disposition value"},
        {"attach ment", "invalid content-disposition"},
        {"attachment ; filename=a", "invalid content-disposition"},
        {"inline/x", "invalid content-disposition"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const bad(c.text);
        EXPECT_EQ(MimeTest::errorOf([&] { ContentDisposition(bad.data(), bad.size); }), c.error);
    }
}

TEST(ContentID, ReadsTheBracketedIdentifier)
{
    Range const range("  <part1.abc@example.org> (comment) trailing words");
    ContentID const id(range.data(), range.size);
    EXPECT_EQ(id.id(), "<part1.abc@example.org>");
    EXPECT_EQ(id.cid(), "cid:part1.abc@example.org");
    // The second call must answer like the first, so making the "cid:" form, which drops the
    // brackets, must leave the identifier as it was.
    EXPECT_EQ(id.cid(), "cid:part1.abc@example.org");
    EXPECT_EQ(MimeTest::written(id, Capabilities::standard()), "<part1.abc@example.org>");

    for (char const* bad : {"part1@example.org", "<part1@example.org", "   ", "", "x <a@b>"}) {
        SCOPED_TRACE(bad);
        Range const text(bad);
        // The message repeats the value as it was given, blanks included, so three spaces appear
        // as three spaces behind the message's own.
        EXPECT_EQ(MimeTest::errorOf([&] { ContentID(text.data(), text.size); }),
                  std::string("Invalid content-id: ") + bad);
    }
    // An identifier read with 8-bit bytes needs an 8-bit channel.
    Range const high("<\xC3\xA9@example.org>");
    ContentID const eight(high.data(), high.size);
    // Reading accepts the bytes; it is encodable() that tells whether the channel can carry them.
    EXPECT_FALSE(eight.encodable(Capabilities::standard()));
    EXPECT_TRUE(eight.encodable(Capabilities::utf8()));
}

TEST(ContentID, MadeFromASeed)
{
    // The first six numbers of MT19937 for the seed, each as four bytes
    // little-endian, in base64, with "@" at index 19. Computed once with
    // CPython's own Mersenne Twister (state set by the standard seeding
    // rule) and its base64 module; the numbers for seed 5489 are the
    // generator's well-known first outputs (3499211612, 581869302, ...).
    struct {
        // For seed 5489 the first number is D091BB5C in hexadecimal. Its bytes, lowest first, are
        // 5C BB 91 D0, and the first three give "XLuR", the start of the identifier.
        unsigned long seed;
        char const* id;
    } const cases[] = {
        {5489, "<XLuR0PaeriLu+uHneR@D1Sw1giDftwf4>"},
        {42, "<ZtzhX7M96stcA2LzDp@1Lmr0Y7tH1JnH>"},
        {0, "<rAp/jC+qxJd1pha3wM@h2EOzTpr7UqLb>"},
        // Only the low 32 bits seed the generator.
        {0x100000000ul + 42, "<ZtzhX7M96stcA2LzDp@1Lmr0Y7tH1JnH>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seed);
        ContentID const id(c.seed);
        EXPECT_EQ(id.id(), c.id);
        // Six numbers of four bytes are 24 bytes, which base64 turns into 32 characters without
        // padding. With the two brackets that makes 34, so the "@" takes the place of a base64
        // character and is not added to them.
        EXPECT_EQ(id.id().size(), 34u);
        // Starting at 1 skips the opening bracket, and 32 characters stop before the closing one.
        EXPECT_EQ(id.cid(), "cid:" + std::string(c.id + 1, 32));
        EXPECT_TRUE(ContentID(c.seed) == id);
        ContentID const copy(id);
        EXPECT_EQ(copy.id(), id.id());
    }
    // Folded, the identifier goes to a line of its own when it does not
    // fit behind what is already on the line.
    EXPECT_EQ(MimeTest::folded(ContentID(42), Capabilities::standard(), std::string(60, 'x') + ": "),
              std::string(60, 'x') + ": \r\n <ZtzhX7M96stcA2LzDp@1Lmr0Y7tH1JnH>");
}

TEST(ContentID, MadeFromAName)
{
    // The first 24 bytes of the name's SHA-256 in base64, with "@" at index
    // 19; computed once with Python's hashlib and base64 modules.
    struct {
        // An empty name is valid and gets the digest of no bytes. In base64 that begins
        // "47DEQpj8HBSa+/TImW+5", and the "+" is the character the "@" replaces.
        char const* name;
        char const* id;
    } const cases[] = {
        {"http://i.example/p0.png", "<F9vXRyU/6iJZQsU+be@wymYIk3apV0tm>"},
        {"", "<47DEQpj8HBSa+/TImW@5JCeuQeRkm5NM>"},
        {"https://shop.example/a picture.png?x=1", "<tqdMyJ6b2enjlzzy5k@e3Eyl67doU9nD>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ContentID const id = ContentID::of(c.name);
        EXPECT_EQ(id.id(), c.id);
        EXPECT_EQ(id.cid(), "cid:" + std::string(c.id + 1, 32));
        // The same name gives an equal identifier each time, whether passed as a character pointer
        // or as a string.
        EXPECT_TRUE(ContentID::of(std::string(c.name)) == id);
    }
}

TEST(DateTime, FormatsTheTimeInUtc)
{
    struct {
        // The rows cover the epoch, the leap day of a century year that is divisible by 400, and
        // the last second of 2099. That last time is above 2147483647 and so does not fit a signed
        // 32-bit count.
        time_t time;
        char const* text;
    } const cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {1234567890, "Fri, 13 Feb 2009 23:31:30 +0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 +0000"},
    };
    for (auto const& c : cases) {
        DateTime const date(c.time);
        // The string is built from the pointer and the size, so a wrong size shows up as a
        // difference in the text.
        EXPECT_EQ(std::string(date.data(), date.size()), c.text);
        EXPECT_EQ(MimeTest::written(date, Capabilities::standard()), c.text);
    }
    // Both tables start at 0, with Sunday and January, as the weekday and month numbers of struct
    // tm do.
    EXPECT_STREQ(DateTime::days[0], "Sun");
    EXPECT_STREQ(DateTime::months[11], "Dec");
}

TEST(RandomID, BracketedKeyWithAnAtSign)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        RandomID const id;
        std::string const& text = id.text();
        // An ASSERT, because the lines below index the text at 19.
        ASSERT_GE(text.size(), 34u);
        EXPECT_EQ(text.front(), '<');
        EXPECT_EQ(text.back(), '>');
        EXPECT_EQ(text[19], '@');
        // Searching from the front proves that no other "@" comes before index 19.
        EXPECT_EQ(text.find('@'), 19u);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    // With libuuid: "<" 8 hex digits, "-", 4, "-", 4, "@", 4, "-", 12 ">".
    if (Quillmere::Toolbox::Uuid::valid()) {
        std::string const text = RandomID().text();
        // A UUID's 36 characters and the two brackets make 38. The "@" at 19 stands where the
        // third hyphen would be, which leaves hyphens at 9, 14 and 24.
        ASSERT_EQ(text.size(), 38u);
        for (size_t at : {9u, 14u, 24u}) EXPECT_EQ(text[at], '-') << text;
    }

    // Without it: 32 hexadecimal digits, different in threads started
    // together.
    std::vector<std::string> keys(16);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector already has its full size, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&keys, i] { keys[i] = RandomID::randomKey(); });
    // The keys may be read only after every thread is joined; a std::thread destroyed while still
    // joinable would also end the program.
    for (std::thread& thread : threads) thread.join();
    for (std::string const& key : keys) {
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }
    // A set drops duplicates, so equal sizes mean that all 16 keys differ.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(HeaderContentFields, SetByNameUnderTheFixedNames)
{
    // An accepted value is written the way its class writes it: a space appears after the
    // semicolon, BASE64 turns to lower case, and the words behind the identifier are lost. The
    // name takes its fixed spelling at the same time.
    struct {
        char const* name;
        char const* value;
        std::string stored;
    } const cases[] = {
        {"content-type", "text/html;charset=utf-8", "Content-Type: text/html; charset=utf-8"},
        {"CONTENT-DISPOSITION", "inline; filename=\"a b.png\"", "Content-Disposition: inline; filename=\"a b.png\""},
        {"content-transfer-encoding", " BASE64", "Content-Transfer-Encoding: base64"},
        {"content-id", "  <x@y> rest", "Content-ID: <x@y>"},
        // A value its class rejects is plain text under the caller's name.
        {"content-type", "multipart/mixed", "content-type: multipart/mixed"},
        {"content-transfer-encoding", "gzip", "content-transfer-encoding: gzip"},
        {"content-id", "no brackets", "content-id: no brackets"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        Header header;
        header.set(c.name, c.value);
        EXPECT_EQ(fields(header), c.stored + "\r\n");
    }
    // append and prepend keep the name as written.
    Header added;
    // Both calls return the header, so they can be chained, and the prepended field comes out
    // first although it was added last.
    added.append("content-type", "text/plain").prepend("content-id", "<a@b>");
    EXPECT_EQ(fields(added), "content-id: <a@b>\r\ncontent-type: text/plain\r\n");

    // A long type folds between its parameters, and goes to a line of its
    // own when it does not fit behind the name.
    Header folded;
    // The name and the type with its semicolon take 61 characters and stay together; the
    // parameter's 29 more would make 90, so it moves to the next line.
    folded.set("Content-Type", "application/vnd.ms-excel.sheet.macroEnabled.12; name=\"Quarterly report.xlsm\"");
    EXPECT_EQ(fields(folded), "Content-Type: application/vnd.ms-excel.sheet.macroEnabled.12;\r\n"
                              " name=\"Quarterly report.xlsm\"\r\n");
    // This replaces the field set above. Here the name and the type come to 80 characters, so the
    // break already falls behind the name.
    folded.set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet; "
                               "name=\"Quarterly report.xlsx\"");
    EXPECT_EQ(fields(folded), "Content-Type: \r\n application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;\r\n"
                              " name=\"Quarterly report.xlsx\"\r\n");
}

TEST(HeaderContentFields, TypedSetters)
{
    // The texts are named locals, so they last until the end of the test; a temporary would be
    // gone before the header is written, and a content type's start() points into its text.
    Range const type("text/plain; charset=us-ascii");
    Range const disposition("attachment; filename=notes.txt");
    Range const id("<1@example.org>");
    Header header;
    // Each overload finds the field's name from the type of its argument, and the fields are
    // written in the order in which they were set.
    header.set(DateTime(0))
        .set(ContentType(type.data(), type.size, true))
        .set(ContentDisposition(disposition.data(), disposition.size))
        .set(ContentTransferEncoding(ContentTransferEncoding::QuotedPrintable))
        .set(ContentID(id.data(), id.size));
    EXPECT_EQ(fields(header), "Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"
                              "Content-Type: text/plain; charset=us-ascii\r\n"
                              "Content-Disposition: attachment; filename=notes.txt\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n"
                              "Content-ID: <1@example.org>\r\n");
    // Setting again replaces the field, whatever case it was read in.
    Parsed parsed("content-transfer-encoding: 7bit\r\nX: 1\r\n\r\n");
    parsed.set(ContentTransferEncoding(ContentTransferEncoding::Base64));
    // The replaced field keeps its place ahead of X but loses the lower-case name it was read
    // with.
    EXPECT_EQ(fields(parsed), "Content-Transfer-Encoding: base64\r\nX: 1\r\n");
}

TEST(HeaderContentFields, ValidAndReencoded)
{
    // Each of these blocks has a single field that its class refuses, and one such field is enough
    // to make the header invalid.
    EXPECT_FALSE(Parsed("Content-Transfer-Encoding: gzip\r\n\r\n").valid());
    EXPECT_FALSE(Parsed("Content-Type: multipart/mixed\r\n\r\n").valid());
    EXPECT_FALSE(Parsed("Content-ID: x@y\r\n\r\n").valid());
    EXPECT_TRUE(Parsed("Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n").valid());

    // Written anew by class where every line is re-encoded: a value that
    // no longer parses is written as its own text.
    Capabilities const reencode(true, true);
    Parsed const header("Content-ID: no-brackets\r\ncontent-type:text/plain;charset=\"us-ascii\"\r\n"
                        "Content-Transfer-Encoding: BASE64\r\n\r\n");
    // Only the value is written anew. The name stays as it was read, even with no space behind the
    // colon, while the charset loses the quotes it does not need and BASE64 turns to lower case.
    EXPECT_EQ(fields(header, reencode), "Content-ID: no-brackets\r\ncontent-type:text/plain; charset=us-ascii\r\n"
                                        "Content-Transfer-Encoding: base64\r\n");
}

TEST(HeaderContentFields, Multipart)
{
    // Being multipart takes a type that can be read, a main type of multipart in any case, and a
    // boundary. A boundary on text/plain does not count, and neither does a type with a space in
    // place of the slash.
    struct {
        char const* block;
        bool multipart;
    } const cases[] = {
        {"Content-Type: multipart/mixed; boundary=x\r\n\r\n", true},
        {"content-type: MULTIPART/Related;\r\n boundary=\"a b\"\r\n\r\n", true},
        {"Subject: none\r\n\r\n", false},
        {"Content-Type: multipart/mixed\r\n\r\n", false},
        {"Content-Type: text/plain; boundary=x\r\n\r\n", false},
        {"Content-Type: multipart mixed; boundary=x\r\n\r\n", false},
        // Only the first field counts.
        {"Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.block);
        // The parsed header is a temporary that lasts until the end of the full expression, long
        // enough for the call on it.
        EXPECT_EQ(Parsed(c.block).multipart(), c.multipart);
    }
}

} // namespace
