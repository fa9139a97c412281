// Display names, mailboxes and mailbox lists: read (RFC 2047 section 8's
// own examples for encoded words, Python's email package for the rest),
// written under both capability sets, folded, and read back.

#include "helpers.h"

#include "mime/displayname.h"
#include "mime/internal.h"
#include "mime/mailbox.h"
#include "mime/mailboxes.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillmere::Mime;
using MimeTest::errorOf;
using MimeTest::folded;
using MimeTest::Range;
using MimeTest::written;

namespace {

// Feeds tables of header text to DisplayName, Mailbox and Mailboxes, and checks what each parser
// made of them: the decoded value, the count of bytes consumed, or the exact error message that
// errorOf returns. Parsed objects then go through written() for one unfolded string, or folded()
// for a field with line breaks, under the standard() or utf8() capabilities. The longer tests
// unfold that output, cut off the field name and parse it again, so reader and writer are checked
// against each other. The tests share no state; name() and mailbox() merely shorten parsing from a
// string.
DisplayName name(std::string const& text)
{
    return DisplayName(text.data(), text.size());
}

// Strict by default, so text left over after the mailbox is an error; pass false to let parsing
// stop early and look at consumed() instead.
Mailbox mailbox(std::string const& text, bool strict = true)
{
    return Mailbox(text.data(), text.size(), strict);
}

TEST(DisplayName, Reading)
{
    struct {
        std::string text;
        std::string value;
        // Counts bytes of the source, not of the decoded value, and includes white space and
        // comments after the last word. "Ann Example <" gives 12: eleven for the name and one for
        // the blank, stopping at "<".
        size_t consumed;
    } const cases[] = {
        {"Ann Example <", "Ann Example", 12},
        {"  Ann   (c)  Example  ", "Ann Example", 22},
        {"\"Doe, Jane\" <", "Doe, Jane", 12},
        {"J. Smith <", "J. Smith", 9},
        // Several quoted strings and atoms make one name.
        {"\"John\" \"Q.\" Public <", "John Q. Public", 19},
        {"\"a\"\"b\" <", "ab", 7},
        // RFC 2047 section 8.
        {"=?ISO-8859-1?Q?a?=", "a", 18},
        {"=?ISO-8859-1?Q?a?= b", "a b", 20},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab", 37},
        {"=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=", "ab", 38},
        {"=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=", "ab", 42},
        {"=?ISO-8859-1?Q?a_b?=", "a b", 20},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=", "a b", 38},
        {"=?US-ASCII?Q?Keith_Moore?= <", "Keith Moore", 27},
        {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <", "Keld J\xC3\xB8rn Simonsen", 38},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <", "Andr\xC3\xA9 Pirard", 32},
        {"\"Doe\" =?utf-8?b?SsO2cmc=?= <", "Doe J\xC3\xB6rg", 27},
        // A word that cannot be decoded is shown as written; the blank
        // between two encoded words still goes, as their syntax decides.
        {"=?x-unknown?q?abc?= =?x-unknown?q?def?=", "=?x-unknown?q?abc?==?x-unknown?q?def?=", 39},
        // Characters that start no word end the name.
        {"ann@example.org", "ann", 3},
        {"Friends: a@example.org;", "Friends", 7},
        {"", "", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        DisplayName parsed(range.data(), range.size);
        EXPECT_EQ(parsed.value(), c.value);
        EXPECT_EQ(parsed.consumed(), c.consumed);
    }
    EXPECT_EQ(errorOf([] { name("\"Ann"); }), "unfinished quoted string");
    // A comment left open is an error even after a complete word; the name does not simply end
    // before the parenthesis.
    EXPECT_EQ(errorOf([] { name("Ann (note"); }), "unfinished comment");
}

TEST(DisplayName, LongestStretchWithoutWhiteSpace)
{
    struct {
        std::string text;
        // Measured on the decoded text, without quotes or encoded-word syntax. In the last row the
        // two words decode to "aaaa b" and "cc dddddd", which join as "aaaa bcc dddddd": stretches
        // of 4, 3 and 6, so 6.
        size_t longest;
    } const cases[] = {
        {"Ann Example", 7},
        {"\"Ann Example\"", 7},
        {std::string(80, 'a') + " b", 80},
        // Adjacent encoded words make one stretch.
        {"=?utf-8?q?aaaa?= =?utf-8?q?bbbbbb?=", 10},
        {"=?utf-8?q?aaaa_b?= =?utf-8?q?cc_dddddd?=", 6},
    };
    for (auto const& c : cases) EXPECT_EQ(name(c.text).longest(), c.longest) << c.text;

    // Internal marks text that comes from the program and is not parsed. Each run of white space
    // still shrinks to one blank, at both ends too, but nothing is measured or consumed, so both
    // counts stay 0.
    DisplayName program(Internal(" Ann \t\r\n  Example  ", 19));
    EXPECT_EQ(program.value(), " Ann Example ");
    EXPECT_EQ(program.longest(), 0u);
    EXPECT_EQ(program.consumed(), 0u);
}

TEST(DisplayName, WrittenBareQuotedOrEncoded)
{
    struct {
        // The initializers below stand outside the scope of this struct, so name(...) in them
        // calls the helper function and not this member.
        DisplayName name;
        std::string standard;
        // Differs from the standard form only where the name holds 8-bit text, which may then
        // stand raw. Names that were encoded for another reason, such as a literal "=?", stay
        // encoded here as well.
        std::string utf8;
    } const cases[] = {
        {name("Ann Example"), "Ann Example", "Ann Example"},
        // A comma and a dot are no phrase characters.
        {name("\"Doe, Jane\""), "\"Doe, Jane\"", "\"Doe, Jane\""},
        {name("J. Smith"), "\"J. Smith\"", "\"J. Smith\""},
        {name("\"a\\\"b\\\\c\""), "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {DisplayName(Internal("J\xC3\xB6rg M\xC3\xBCller", 13)), "=?utf-8?q?J=C3=B6rg_M=C3=BCller?=",
         "J\xC3\xB6rg M\xC3\xBCller"},
        {name("=?utf-8?q?J=C3=B6rg?= Example"), "=?utf-8?q?J=C3=B6rg?= Example", "J\xC3\xB6rg Example"},
        // Written bare or quoted, a literal "=?...?=" would be read back as
        // an encoded word (readers decode them inside quotes too).
        {name("\"=?utf-8?q?abc?=\""), "=?utf-8?q?=3D=3Futf=2D8=3Fq=3Fabc=3F=3D?=",
         "=?utf-8?q?=3D=3Futf=2D8=3Fq=3Fabc=3F=3D?="},
        {name("\"x=?y\""), "=?utf-8?q?x=3D=3Fy?=", "=?utf-8?q?x=3D=3Fy?="},
        // A line break decoded from an encoded word never reaches the header
        // raw, not even where 8-bit text is allowed.
        {name("=?utf-8?q?a=0D=0ABcc=3A_x=40y?="), "a =?utf-8?q?Bcc=3A_x=40y?=", "a =?utf-8?q?Bcc=3A_x=40y?="},
        {DisplayName(), "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name.value());
        EXPECT_EQ(written(c.name, Capabilities::standard()), c.standard);
        EXPECT_EQ(written(c.name, Capabilities::utf8()), c.utf8);
    }
}

TEST(DisplayName, LongStretchIsEncodedOnlyWhenFolding)
{
    std::string const stretch(80, 'a');
    DisplayName const parsed = name(stretch);
    // Without folding, the length of a stretch does not matter: 80 letters are written bare
    // although they exceed a 78-character line.
    EXPECT_EQ(written(parsed, Capabilities::standard()), stretch);
    // Both ways of folding have to keep the same promises, so the same checks run on each.
    for (auto* form : {&MimeTest::folded, &MimeTest::wrapped}) {
        std::string const text = form(parsed, Capabilities::standard(), "From: ");
        // Sixteen bytes are "From: " (6) and "=?utf-8?q?" (10). Matching them at position 0 shows
        // that the first encoded word starts on the field's own line, with no fold before it.
        EXPECT_EQ(text.compare(0, 16, "From: =?utf-8?q?"), 0) << text;
        for (std::string const& line : MimeTest::lines(text)) EXPECT_LE(line.size(), 78u) << text;
        // Drops the six bytes of "From: ", since the name parser expects only the field's value.
        // Blanks between adjacent encoded words vanish on reading, so the 80 letters come back as
        // one stretch.
        std::string const back = MimeTest::unfolded(text).substr(6);
        EXPECT_EQ(name(back).value(), stretch);
    }
    // The program's own text has no measured stretch.
    DisplayName const program(Internal(stretch.data(), stretch.size()));
    // With longest() at 0 the name is not taken for an overlong one, so it is not encoded. It
    // moves whole to the next line, which is then 81 bytes long with its leading blank.
    EXPECT_EQ(folded(program, Capabilities::standard(), "From: "), "From: \r\n " + stretch);
}

TEST(Mailbox, Reading)
{
    struct {
        std::string text;
        std::string name;
        std::string address;
        // Tells whether "<" and ">" stood in the source; open() and close() must agree on it.
        bool angles;
    } const cases[] = {
        {"Ann Example <ann@example.org>", "Ann Example", "ann@example.org", true},
        {"ann@example.org", "", "ann@example.org", false},
        {"<ann@example.org>", "", "ann@example.org", true},
        {" < ann@example.org > ", "", "ann@example.org", true},
        {"ann@example.org (Ann)", "", "ann@example.org", false},
        {"\"Doe, Jane\" <jane@example.org>", "Doe, Jane", "jane@example.org", true},
        {"\"John\" \"Q.\" Public <jqp@example.org>", "John Q. Public", "jqp@example.org", true},
        // White space and a comment after ">".
        {"Ann <ann@example.org> (work) ", "Ann", "ann@example.org", true},
        {"=?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>", "J\xC3\xB6rg M\xC3\xBCller", "joerg@example.org",
         true},
        {"\"ann smith\"@example.org", "", "\"ann smith\"@example.org", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        Mailbox parsed(range.data(), range.size, true);
        EXPECT_EQ(parsed.name().value(), c.name);
        EXPECT_EQ(parsed.address().utf8(), c.address);
        EXPECT_EQ(parsed.open().present(), c.angles);
        EXPECT_EQ(parsed.close().present(), c.angles);
        // Blanks and comments behind the address or the ">" belong to the mailbox, so strict
        // parsing accepts them and they are counted as consumed.
        EXPECT_EQ(parsed.consumed(), range.size);
    }
}

TEST(Mailbox, Errors)
{
    struct {
        std::string text;
        // The exact message matters, as it shows which rule refused the text. An unclosed "(x"
        // after ">" is reported as an unfinished comment and not as leftover input, because
        // comments there are still read as part of the mailbox.
        std::string error;
    } const cases[] = {
        {"Ann <ann@example.org", "unmatched '<' and '>' brackets"},
        {"Ann <ann@example.org x>", "unmatched '<' and '>' brackets"},
        {"Ann ann@example.org", "missing @"},
        // A name of two quoted strings is a name, not a local part.
        {"\"A\" \"B\"", "missing @"},
        {"ann@example.org>", "Did not manage to process all the input"},
        {"Ann <ann@example.org> x", "Did not manage to process all the input"},
        {"Ann <ann@example.org> (x", "unfinished comment"},
        {"", "empty local part"},
        {"Ann <>", "invalid local part"},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(errorOf([&] { Mailbox(range.data(), range.size, true); }), c.error) << c.text;
    }
    // Without `strict` the mailbox ends where it ends.
    EXPECT_EQ(mailbox("Ann <ann@example.org> x", false).consumed(), 22u);
}

TEST(Mailbox, WrittenUnderBothCapabilitySets)
{
    struct {
        std::string text;
        std::string standard; // "" where it cannot be written under standard()
        // The literals with "b\xC3\xBC" are split before "cher" because a hex escape takes in
        // every hex digit that follows, and "c" is one. Joining the halves would change the
        // escape.
        std::string utf8;
    } const cases[] = {
        {"Ann Example <ann@example.org>", "Ann Example <ann@example.org>", "Ann Example <ann@example.org>"},
        {"ann@example.org", "ann@example.org", "ann@example.org"},
        {"<ann@example.org>", "ann@example.org", "ann@example.org"},
        {"J. Smith <js@example.org>", "\"J. Smith\" <js@example.org>", "\"J. Smith\" <js@example.org>"},
        {"=?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>",
         "=?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>", "J\xC3\xB6rg M\xC3\xBCller <joerg@example.org>"},
        {"Ann <ann@b\xC3\xBC" "cher.example>", "Ann <ann@xn--bcher-kva.example>", "Ann <ann@b\xC3\xBC" "cher.example>"},
        {"J\xC3\xB6rg <j\xC3\xB6rg@example.org>", "", "J\xC3\xB6rg <j\xC3\xB6rg@example.org>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Mailbox const parsed = mailbox(c.text);
        EXPECT_EQ(written(parsed, Capabilities::utf8()), c.utf8);
        // Only a local part with 8-bit text makes a mailbox unwritable here: a name can become an
        // encoded word and a domain its "xn--" form, but a local part has no 7-bit form.
        EXPECT_EQ(parsed.encodable(Capabilities::standard()), !c.standard.empty());
        if (!c.standard.empty()) {
            EXPECT_EQ(written(parsed, Capabilities::standard()), c.standard);
            EXPECT_EQ(folded(parsed, Capabilities::standard()), "To: " + c.standard);
        } else {
            // Refused before anything is written.
            std::string out;
            Quillmere::Filter::String sink(&out);
            EXPECT_THROW(parsed.encode(Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&sink), true),
                         std::runtime_error);
            EXPECT_EQ(out, "");
        }
    }
}

TEST(Mailbox, FromProgramText)
{
    std::string const address = "ann@example.org";
    // 13 is the length of the raw name, tabs included; the run of two tabs and a blank is written
    // as one blank. The brackets in the output come from there being a name, as open() is absent
    // in a mailbox that was not parsed.
    Mailbox const named("Ann\t\t Example", 13, address.data(), address.size());
    EXPECT_EQ(written(named, Capabilities::standard()), "Ann Example <ann@example.org>");
    EXPECT_FALSE(named.open().present());
    Mailbox const bare("", 0, address.data(), address.size());
    EXPECT_EQ(written(bare, Capabilities::standard()), "ann@example.org");
    // The address is parsed strictly; the name is taken as it is.
    EXPECT_EQ(errorOf([] { Mailbox("Ann", 3, "<ann@example.org>", 17); }), "invalid local part");
    // Nothing in a program's name is read as syntax: the "@", the comma and "<d>" stay part of the
    // name, and writing quotes the whole and escapes the inner quotes.
    Mailbox const odd("a@b, \"c\" <d>", 12, address.data(), address.size());
    EXPECT_EQ(written(odd, Capabilities::standard()), "\"a@b, \\\"c\\\" <d>\" <ann@example.org>");
}

TEST(Mailboxes, Lists)
{
    struct {
        std::string text;
        std::vector<std::string> addresses;
        std::string written;
    } const cases[] = {
        {"a@example.org, B <b@example.org>", {"a@example.org", "b@example.org"}, "a@example.org, B <b@example.org>"},
        {", ,a@example.org,, b@example.org,", {"a@example.org", "b@example.org"}, "a@example.org, b@example.org"},
        // White space or a comment after ">" or after a bare address.
        {"A <a@example.org> , b@example.org", {"a@example.org", "b@example.org"}, "A <a@example.org>, b@example.org"},
        {"A <a@example.org> (x), b@example.org ", {"a@example.org", "b@example.org"},
         "A <a@example.org>, b@example.org"},
        {"a@example.org (Ann) ,b@example.org", {"a@example.org", "b@example.org"}, "a@example.org, b@example.org"},
        {"", {}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        Mailboxes list(range.data(), range.size, true);
        std::vector<std::string> addresses;
        for (auto const& member : list.mailboxes()) addresses.push_back(member->address().utf8());
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(list.consumed(), range.size);
        // The list is written from its parsed members, so comments and stray commas are gone and
        // members are joined by a comma and one blank.
        EXPECT_EQ(written(list, Capabilities::standard()), c.written);
    }
    struct {
        std::string text;
        std::string error;
    } const errors[] = {
        {"a@example.org b@example.org", "characters left behind target"},
        {"a@example.org; b@example.org", "characters left behind target"},
        {"a@example.org, Bob", "missing @"},
        {"Friends: a@example.org;", "missing @"},
    };
    for (auto const& c : errors) {
        Range range(c.text);
        // One bad member fails the list, strict or not.
        EXPECT_EQ(errorOf([&] { Mailboxes(range.data(), range.size, false); }), c.error) << c.text;
    }
}

TEST(Mailboxes, FoldedAndReadBack)
{
    std::vector<std::pair<std::string, std::string>> const members = {
        {"J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC" "denscheidt", "joerg@example.org"},
        {"Ann Example", "ann@example.org"},
        {"Doe, Jane", "jane@b\xC3\xBC" "cher.example"},
        {"\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E \xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E "
         "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E",
         "taro@example.org"},
        {"A very long plain name that goes on and on well past one line of text", "long@example.org"},
        {"", "bare@example.org"},
    };
    std::string text;
    for (auto const& [display, address] : members) {
        if (!text.empty()) text += ", ";
        // Each member goes through the writer and not into the text as it is: "Doe, Jane" has to
        // be quoted, or its comma would split the list when it is parsed.
        text += written(Mailbox(display.data(), display.size(), address.data(), address.size()), Capabilities::utf8());
    }
    Mailboxes const list(text.data(), text.size(), true);
    for (Capabilities const* caps : {&Capabilities::standard(), &Capabilities::utf8()}) {
        std::string const field = folded(list, *caps, "From: ");
        SCOPED_TRACE(field);
        for (std::string const& line : MimeTest::lines(field)) {
            // Counts characters, not bytes, because under utf8() names stay raw and one character
            // may take several bytes.
            EXPECT_LE(MimeTest::characters(line), 78u);
            if (!caps->eightbit) {
                // Where char is signed, a byte from 0x80 up is negative and would pass the
                // comparison; the cast makes the check hold on every platform.
                for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
            }
        }
        std::string const value = MimeTest::unfolded(field).substr(6);
        Mailboxes const back(value.data(), value.size(), true);
        // ASSERT ends the test here on a mismatch, since the loop below indexes both lists by the
        // same count.
        ASSERT_EQ(back.mailboxes().size(), members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(back.mailboxes()[i]->name().value(), members[i].first);
            // Compares address objects and not their text: under standard() the domain of "jane"
            // travels in its "xn--" form and must still equal the one parsed from UTF-8.
            EXPECT_TRUE(back.mailboxes()[i]->address() == list.mailboxes()[i]->address());
        }
    }
}

TEST(Mailboxes, EncodableWhenEveryLocalPartIs)
{
    std::string const names = "=?utf-8?q?J=C3=B6rg?= <joerg@example.org>, Ann <ann@b\xC3\xBC" "cher.example>";
    // Adds a single member with an 8-bit local part, which is enough to make the whole list
    // unwritable under standard(). The names and the domain in the first list are no obstacle.
    std::string const raw = names + ", j\xC3\xB6rg@example.org";
    Mailboxes const ascii(names.data(), names.size(), true);
    Mailboxes const eightbit(raw.data(), raw.size(), true);
    EXPECT_TRUE(ascii.encodable(Capabilities::standard()));
    EXPECT_FALSE(eightbit.encodable(Capabilities::standard()));
    EXPECT_TRUE(eightbit.encodable(Capabilities::utf8()));
    // Writing without asking encodable() first throws, and the message names the local part as the
    // cause.
    EXPECT_EQ(errorOf([&] { folded(eightbit, Capabilities::standard()); }),
              "8-bit local part cannot be written as 7-bit text");
}

} // namespace
