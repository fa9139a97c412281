// Header fields set by name and written per field name: the text a setter
// stores (structured fields through their class, Subject and X- fields as
// encoded words, other text folded), names and values that are refused,
// the order of replacing, and how a line is copied or re-encoded under each
// capability set, so that no 8-bit byte and no overlong line leaves under
// the 7-bit set.

#include "helpers.h"

#include "mime/header.h"
#include "mime/headerfield.h"

#include "filter/result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

struct Parsed : Header {
    explicit Parsed(std::string const& text) : range(text) { parse(range.data(), range.size); }
    Range range;
};

std::string text(String const& view)
{
    return std::string(view.data(), view.size());
}

// The header's lines as written under `caps`, without the empty line.
std::string fields(Header const& header, Capabilities const& caps = Capabilities::standard())
{
    std::string all = MimeTest::written(header, caps);
    return all.substr(0, all.size() - 2);
}

// "Name=value" for every line, joined by "|".
std::string describe(Header const& header)
{
    std::string all;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (!all.empty()) all += "|";
        all += text(it.key()) + "=" + text(it.value());
    }
    return all;
}

bool sevenBit(std::string const& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Under 8-bit capabilities that ask for every line to be written anew.
Capabilities const reencode(true, true);

TEST(HeaderSetters, StoreTheTextOfTheFieldsClass)
{
    std::string const gruesse = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";
    struct {
        char const* name;
        std::string value;
        std::string stored;
    } const cases[] = {
        // RFC 2047 Q words for the words that are not printable ASCII.
        {"Subject", gruesse, "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= aus =?utf-8?q?K=C3=B6ln?="},
        {"X-Campaign", gruesse, "X-Campaign: =?utf-8?q?Gr=C3=BC=C3=9Fe?= aus =?utf-8?q?K=C3=B6ln?="},
        // Encoded words in the caller's text are read, then written anew.
        {"Subject", "=?iso-8859-1?q?K=F6ln?=", "Subject: =?utf-8?q?K=C3=B6ln?="},
        // An address list through its class.
        {"To", "a@example.org,Ann  <ann@example.org>", "To: a@example.org, Ann <ann@example.org>"},
        {"Sender", "\"Doe, Jane\" <jane@example.org>", "Sender: \"Doe, Jane\" <jane@example.org>"},
        // A value its class rejects is stored as plain text.
        {"To", "not an  address <", "To: not an address <"},
        // Other fields are folded at their blanks, text unchanged.
        {"List-Unsubscribe", "<https://example.org/u/abcdef>, <mailto:leave@example.org?subject=unsubscribe-me-now>",
         "List-Unsubscribe: <https://example.org/u/abcdef>,\r\n <mailto:leave@example.org?subject=unsubscribe-me-now>"},
        {"List-Unsubscribe", "<https://ex\xC3\xA4mple.org/u>", "List-Unsubscribe: <https://ex\xC3\xA4mple.org/u>"},
        // A value folded by the caller is folded anew.
        {"Keywords", "one,\r\n two", "Keywords: one, two"},
        // Blanks inside quotes are content: kept, where those outside go.
        {"Content-Description", "attachment;  filename=\"my  file\\\"s\t\r\n  .pdf\"",
         "Content-Description: attachment; filename=\"my  file\\\"s\t  .pdf\""},
        // A content field through its class: the quoted value read (a tab
        // in it is a blank) and written anew.
        {"Content-Disposition", "attachment;  filename=\"my  file\\\"s\t\r\n  .pdf\"",
         "Content-Disposition: attachment; filename=\"my  file\\\"s   .pdf\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        Header header;
        header.set(c.name, c.value.c_str());
        ASSERT_EQ(header.size(), 1u);
        EXPECT_EQ(std::string(header[0].data(), header[0].size()), c.stored + "\r\n");
        EXPECT_EQ(text(header[0].key()), c.name);
        // Made under the limits of the 7-bit set: written under it, a 7-bit
        // field is copied as it was stored.
        if (sevenBit(c.stored)) {
            EXPECT_EQ(fields(header), c.stored + "\r\n");
        }
        // append and prepend store the same text.
        Header added;
        added.append("A", "1").append(c.name, c.value.c_str()).prepend(c.name, c.value.c_str());
        EXPECT_EQ(fields(added, Capabilities::utf8()), c.stored + "\r\nA: 1\r\n" + c.stored + "\r\n");
    }
}

TEST(HeaderSetters, TextThatIsNotUtf8IsStoredAsUtf8)
{
    // Bytes that begin no UTF-8 character (Latin-1 letters here) become
    // U+FFFD wherever a value is stored, as the reader of an encoded word
    // makes them: the field never names UTF-8 for bytes that are not.
    std::string const fffd = "\xEF\xBF\xBD";
    std::string const fffdQ = "=EF=BF=BD";
    struct {
        char const* name;
        std::string value;
        std::string stored;
        std::string standard; // empty: the field has no 7-bit form
    } const cases[] = {
        {"Subject", "caf\xE9 cr\xE8me", "Subject: =?utf-8?q?caf" + fffdQ + "_cr" + fffdQ + "me?=",
         "Subject: =?utf-8?q?caf" + fffdQ + "_cr" + fffdQ + "me?="},
        {"X-Campaign", "Gr\xFC\xDF" "e aus K\xC3\xB6ln",
         "X-Campaign: =?utf-8?q?Gr" + fffdQ + fffdQ + "e?= aus =?utf-8?q?K=C3=B6ln?=",
         "X-Campaign: =?utf-8?q?Gr" + fffdQ + fffdQ + "e?= aus =?utf-8?q?K=C3=B6ln?="},
        // The same rule the reader of an encoded word applies.
        {"Subject", "=?utf-8?q?caf=E9?=", "Subject: =?utf-8?q?caf" + fffdQ + "?=",
         "Subject: =?utf-8?q?caf" + fffdQ + "?="},
        // Free text of other names is stored as UTF-8, encoded under 7 bits.
        {"Comments", "caf\xE9", "Comments: caf" + fffd, "Comments: =?utf-8?q?caf" + fffdQ + "?="},
        // Display names of the address fields.
        {"From", "Ren\xE9 <rene@example.org>", "From: =?utf-8?q?Ren" + fffdQ + "?= <rene@example.org>",
         "From: =?utf-8?q?Ren" + fffdQ + "?= <rene@example.org>"},
        {"To", "J\xF6rg <joerg@example.org>, ann@example.org",
         "To: =?utf-8?q?J" + fffdQ + "rg?= <joerg@example.org>, ann@example.org",
         "To: =?utf-8?q?J" + fffdQ + "rg?= <joerg@example.org>, ann@example.org"},
        // A structured field keeps its 8-bit text, now UTF-8.
        {"List-Unsubscribe", "<https://ex\xE4mple.org/u>", "List-Unsubscribe: <https://ex" + fffd + "mple.org/u>", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        Header header;
        header.set(c.name, c.value.c_str());
        ASSERT_EQ(header.size(), 1u);
        EXPECT_EQ(std::string(header[0].data(), header[0].size()), c.stored + "\r\n");
        EXPECT_EQ(fields(header, Capabilities::utf8()), c.stored + "\r\n");
        if (c.standard.empty()) {
            EXPECT_THROW(fields(header), std::runtime_error);
        } else {
            EXPECT_EQ(fields(header), c.standard + "\r\n");
        }
        Header added;
        added.append(c.name, c.value.c_str());
        EXPECT_EQ(fields(added, Capabilities::utf8()), c.stored + "\r\n");
    }
}

TEST(HeaderSetters, TheCallersOwnTextIsStoredAsItReads)
{
    // setText() and appendText() take text, not header syntax: no encoded
    // word in it is decoded, and in free text every word with "=?" is an
    // encoded word of its own making ("=" and "?" escaped), so that no
    // reader finds another encoded word in it.
    struct {
        char const* name;
        std::string value;
        std::string stored;
        std::string reencoded; // empty: the same as stored
    } const cases[] = {
        {"Subject", "=?utf-8?q?K=C3=B6ln?=", "Subject: =?utf-8?q?=3D=3Futf-8=3Fq=3FK=3DC3=3DB6ln=3F=3D?=", ""},
        {"X-Campaign", "Sale x=?y now", "X-Campaign: Sale =?utf-8?q?x=3D=3Fy?= now", ""},
        {"Comments", "caf\xC3\xA9 x=?y", "Comments: =?utf-8?q?caf=C3=A9_x=3D=3Fy?=", ""},
        // Structured fields take header syntax whichever way they are set.
        {"List-Unsubscribe", "<https://example.org/?a=?b>", "List-Unsubscribe: <https://example.org/?a=?b>", ""},
        {"To", "=?utf-8?q?J=C3=B6rg?= <joerg@example.org>", "To: =?utf-8?q?J=C3=B6rg?= <joerg@example.org>",
         "To: J\xC3\xB6rg <joerg@example.org>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        Header header;
        header.setText(c.name, c.value.c_str());
        header.appendText(c.name, c.value.c_str());
        EXPECT_EQ(fields(header), c.stored + "\r\n" + c.stored + "\r\n");
        // Written anew, the text is decoded and encoded again the same way.
        std::string const& reencoded = c.reencoded.empty() ? c.stored : c.reencoded;
        EXPECT_EQ(fields(header, reencode), reencoded + "\r\n" + reencoded + "\r\n");
    }

    // Without "=?" the text is stored exactly as set() and append() store
    // it.
    char const* const names[] = {"Subject", "X-Campaign", "Comments", "Keywords", "To", "Content-Description"};
    std::string const values[] = {
        "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
        "caf\xE9 cr\xE8me",
        "one,\r\n two",
        "a?=b =x? ? = ?",
        "Ann <ann@example.org>",
        std::string(100, 'w') + " and more",
    };
    for (char const* name : names) {
        for (std::string const& value : values) {
            SCOPED_TRACE(std::string(name) + ": " + value);
            Header own;
            own.setText(name, value.c_str());
            own.appendText(name, value.c_str());
            Header syntax;
            syntax.set(name, value.c_str());
            syntax.append(name, value.c_str());
            ASSERT_EQ(own.size(), 2u);
            ASSERT_EQ(syntax.size(), 2u);
            for (size_t i = 0; i < 2; ++i) EXPECT_EQ(text(own[i]), text(syntax[i]));
        }
    }
}

TEST(HeaderSetters, ReplaceInPlaceOrAddAtTheEnd)
{
    Parsed header("X: 1\r\nY: 2\r\nx: 3\r\n\r\n");
    header.set("X", "9");
    EXPECT_EQ(describe(header), "X=9|Y=2");
    header.set("Z", "4");
    EXPECT_EQ(describe(header), "X=9|Y=2|Z=4");
    // An empty value changes nothing; append adds a field with an empty
    // value.
    header.set("Y", "");
    header.set("Y", nullptr);
    EXPECT_EQ(describe(header), "X=9|Y=2|Z=4");
    header.append("Empty", "");
    EXPECT_EQ(describe(header), "X=9|Y=2|Z=4|Empty=");
    EXPECT_TRUE(header.valid());

    // Through an iterator the field keeps its name as written.
    Parsed tagged("x-tag: old\r\n\r\n");
    tagged.set(tagged.find("X-TAG"), "new");
    EXPECT_EQ(fields(tagged), "x-tag: new\r\n");
    tagged.set(tagged.end(), "ignored");
    EXPECT_EQ(describe(tagged), "x-tag=new");
    Header other;
    EXPECT_THROW(other.set(tagged.begin(), "x"), std::invalid_argument);
}

// A structured value that writes a fixed text.
class Plain : public HeaderField {
public:
    size_t encode(Capabilities const&, Quillmere::Filter::Result* out, bool) const override
    {
        return out->append("x", 1, true);
    }
};

TEST(HeaderSetters, RefuseNamesAndValuesThatAreNoField)
{
    std::string const names[] = {"Bad Name", "Colon:", "Tab\tName", std::string("Ctl\x01"), "Line\r\nBcc",
                                 "", "N\xC3\xA4me", "Del\x7F"};
    for (std::string const& name : names) {
        SCOPED_TRACE(name);
        Header header;
        header.append("Keep", "1");
        EXPECT_THROW(header.set(name.c_str(), "x"), std::runtime_error);
        header.append(name.c_str(), "x").prepend(name.c_str(), "x");
        Plain const field;
        header.append(name.c_str(), field).prepend(name.c_str(), field);
        EXPECT_THROW(header.set(name.c_str(), field), std::runtime_error);
        EXPECT_EQ(describe(header), "Keep=1");
    }
    EXPECT_THROW(Header().set(nullptr, "x"), std::runtime_error);

    // A line break in a value is allowed only as a fold.
    std::string const values[] = {"a\r\nBcc: x@example.org", "a\nBcc: x@example.org", "a\rBcc: x", "trailing\r\n",
                                  "a@example.org\r\n\r\nbody"};
    for (std::string const& value : values) {
        SCOPED_TRACE(value);
        for (char const* name : {"Subject", "To", "Comments"}) {
            Header header;
            header.append(name, "kept");
            EXPECT_THROW(header.set(name, value.c_str()), std::runtime_error);
            header.append(name, value.c_str()).prepend(name, value.c_str());
            EXPECT_THROW(header.set(header.begin(), value.c_str()), std::runtime_error);
            EXPECT_EQ(header.size(), 1u);
            EXPECT_EQ(text(header.get(name)), "kept");
        }
    }
    Header folded;
    folded.set("Comments", "a\r\n b\n\tc");
    EXPECT_EQ(fields(folded), "Comments: a b c\r\n");
}

// The refusal of a line break names the field, after the text that callers
// have matched so far; by iterator, the field as the header writes it.
TEST(HeaderSetters, ALineBreakNamesItsField)
{
    auto const refusal = [](auto&& set) {
        try {
            set();
        } catch (std::runtime_error const& error) {
            return std::string(error.what());
        }
        return std::string("none");
    };
    std::string const prefix = "header field value holds a line break that is not a fold: ";
    for (char const* name : {"Subject", "X-Custom", "To", "Content-Type"}) {
        Header header;
        EXPECT_EQ(refusal([&] { header.set(name, "a\r\nBcc: x@example.org"); }), prefix + name);
    }
    Parsed parsed("x-Custom: 1\r\n\r\n");
    EXPECT_EQ(refusal([&] { parsed.set(parsed.begin(), "a\nb"); }), prefix + "x-Custom");
}

// A structured value whose writer fails.
class Failing : public HeaderField {
public:
    size_t encode(Capabilities const&, Quillmere::Filter::Result*, bool) const override
    {
        throw std::runtime_error("cannot write");
    }
};

TEST(HeaderSetters, SetMakesTheFieldBeforeItRemovesTheOldOnes)
{
    Parsed header("X: 1\r\nY: 2\r\nX: 3\r\n\r\n");
    EXPECT_THROW(header.set("X", Failing()), std::runtime_error);
    EXPECT_EQ(describe(header), "X=1|Y=2|X=3");
    header.append("Z", Failing()).prepend("Z", Failing());
    EXPECT_EQ(header.size(), 3u);
}

TEST(HeaderLines, CopiedOrReencodedByCapabilities)
{
    std::string const gruesse = "Gr\xC3\xBC\xC3\x9F" "e";
    struct {
        std::string line;
        Capabilities const* caps;
        std::string written;
    } const cases[] = {
        // A 7-bit line is copied as it stands, odd spacing and all.
        {"Subject:   hi  there\r\n", &Capabilities::standard(), "Subject:   hi  there\r\n"},
        // Asked to re-encode, the prefix stays and the value is written anew.
        {"Subject:   hi  there\r\n", &reencode, "Subject:   hi there\r\n"},
        {"To:   a@example.org,b@example.org\n", &reencode, "To:   a@example.org, b@example.org\r\n"},
        {"To: <broken\r\n", &reencode, "To: <broken\r\n"},
        {"To: \"a  b\"   <broken\r\n", &reencode, "To: \"a  b\" <broken\r\n"},
        // Raw UTF-8: copied where 8-bit text may go, else re-encoded: free
        // text as encoded words, addresses through their class.
        {"Subject: " + gruesse + "\r\n", &Capabilities::utf8(), "Subject: " + gruesse + "\r\n"},
        {"Subject: " + gruesse + "\r\n", &Capabilities::standard(), "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"},
        {"Organization: M\xC3\xBCller AG\r\n", &Capabilities::standard(),
         "Organization: =?utf-8?q?M=C3=BCller?= AG\r\n"},
        {"To: J\xC3\xB6rg <joerg@example.org>\r\n", &Capabilities::standard(),
         "To: =?utf-8?q?J=C3=B6rg?= <joerg@example.org>\r\n"},
        {"N\xC3\xA4me: x\r\n", &Capabilities::utf8(), "N\xC3\xA4me: x\r\n"},
        // A lone CR would end the line when copied (CR LF) and start a field
        // of its own: such a line is written anew, the CR a blank.
        {"X-A: a\rBcc: x@example.org\r\n", &Capabilities::utf8(), "X-A: a Bcc: x@example.org\r\n"},
        {"List-Id: a\rBcc: x@example.org\r\n", &Capabilities::standard(), "List-Id: a Bcc: x@example.org\r\n"},
        // A lone CR before a blank is a fold, copied as CR LF.
        {"List-Id: a\r b\r\n", &Capabilities::standard(), "List-Id: a\r\n b\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(fields(Parsed(c.line + "\r\n"), *c.caps), c.written);
    }
}

TEST(HeaderLines, TextThatIsNotUtf8IsRepairedWhereItIsEncoded)
{
    // A read line with Latin-1 bytes, written anew as encoded words, names
    // UTF-8 and holds it: each such byte is U+FFFD. Copied, the line keeps
    // its bytes, as every copied line does.
    struct {
        std::string line;
        Capabilities const* caps;
        std::string written;
    } const cases[] = {
        {"Subject: caf\xE9\r\n", &Capabilities::standard(), "Subject: =?utf-8?q?caf=EF=BF=BD?=\r\n"},
        {"Organization: M\xFCller AG\r\n", &Capabilities::standard(),
         "Organization: =?utf-8?q?M=EF=BF=BDller?= AG\r\n"},
        {"To: J\xF6rg <joerg@example.org>\r\n", &Capabilities::standard(),
         "To: =?utf-8?q?J=EF=BF=BDrg?= <joerg@example.org>\r\n"},
        {"Subject: caf\xE9\r\n", &Capabilities::utf8(), "Subject: caf\xE9\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(fields(Parsed(c.line + "\r\n"), *c.caps), c.written);
    }
}

TEST(HeaderLines, NoEightBitByteLeavesUnderTheSevenBitSet)
{
    // Structured fields with 8-bit text have no 7-bit form: writing fails
    // (and nothing of the header's lines is lost silently).
    std::string const lines[] = {
        "List-Unsubscribe: <https://ex\xC3\xA4mple.org/u>\r\n",
        "List-Id: J\xC3\xB6rg <list.example.org>\r\n",
        "To: j\xC3\xB6rg@example.org\r\n",
        "From: broken <j\xC3\xB6rg@\r\n",
        "N\xC3\xA4me: x\r\n",
    };
    for (std::string const& line : lines) {
        SCOPED_TRACE(line);
        Parsed const header(line + "\r\n");
        EXPECT_THROW(MimeTest::written(header, Capabilities::standard()), std::runtime_error);
        EXPECT_EQ(fields(header, Capabilities::utf8()), line);
    }
    // So does a field that a setter stored with raw UTF-8.
    Header set;
    set.set("List-Unsubscribe", "<https://ex\xC3\xA4mple.org/u>");
    EXPECT_THROW(MimeTest::written(set, Capabilities::standard()), std::runtime_error);
}

TEST(HeaderLines, OverlongLinesAreRefolded)
{
    std::string words;
    while (words.size() < 1200) words += "word" + std::to_string(words.size()) + " ";
    std::string const longWord(1200, 'a');

    // Free text with blanks is folded anew at the fold width.
    Parsed const comments("Comments: " + words + "\r\n\r\n");
    std::string const refolded = fields(comments);
    for (std::string const& line : MimeTest::lines(refolded)) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(MimeTest::unfolded(refolded), "Comments: " + words.substr(0, words.size() - 1));

    // A word longer than a line in free text becomes encoded words.
    Parsed const token("X-Token: " + longWord + "\r\n\r\n");
    std::string const encoded = fields(token);
    for (std::string const& line : MimeTest::lines(encoded)) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(encoded.substr(0, 20), "X-Token: =?utf-8?q?a");

    // A structured field has no such form.
    Parsed const id("Message-ID: <" + longWord + "@example.org>\r\n\r\n");
    EXPECT_THROW(fields(id), std::runtime_error);

    // Within the limit a line is copied byte for byte.
    std::string exact = "X-Data:  a  b ";
    exact += std::string(998 - exact.size(), 'c');
    ASSERT_EQ(exact.size(), 998u);
    EXPECT_EQ(fields(Parsed(exact + "\r\n\r\n")), exact + "\r\n");
}

TEST(HeaderLines, ValidWhenTheValueParsesWithItsClass)
{
    struct {
        std::string line;
        bool valid;
    } const cases[] = {
        {"To: a@example.org, Group: b@example.org;", true},
        {"To: not an address@@", false},
        {"Sender: a@example.org, b@example.org", false},
        {"From: Ann <ann@example.org>", true},
        {"Anything: @@ <<", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed const header(c.line + "\r\n\r\n");
        ASSERT_EQ(header.size(), 1u);
        EXPECT_EQ(header[0].valid(), c.valid);
        EXPECT_EQ(header.valid(), c.valid);
    }
}

} // namespace
