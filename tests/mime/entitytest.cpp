// MIME entities and their bodies: a text split into header and body, a
// multipart body into preamble, parts and epilogue at its delimiter lines,
// and both written back; parts added by the program, copies and moves,
// and the transfer encodings chosen for a 7-bit channel.

#include "helpers.h"

#include "mime/body.h"
#include "mime/contentid.h"
#include "mime/fatalerror.h"
#include "mime/object.h"
#include "mime/parseerror.h"
#include "mime/part.h"
#include "mime/randomboundary.h"
#include "mime/separator.h"

#include "filter/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

std::string const mixed = "Content-Type: multipart/mixed; boundary=XYZ\r\n\r\n";
// A message with a preamble, parts, nested parts and an epilogue.
std::string const nested =
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"outer\"\r\n\r\n"
    "This is a multi-part MIME message\r\n\r\n"
    "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
    "--inner\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
    "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--inner--\r\n\r\n"
    "--outer\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
    "--outer--\r\nepilogue\r\n";

std::string text(String const& view)
{
    return std::string(view.data(), view.size());
}

std::string text(Boundary const& boundary)
{
    return std::string(boundary.data(), boundary.size());
}

// A message parsed from a heap copy of exactly its size, kept alive with
// the object.
struct Message {
    explicit Message(std::string const& source) : range(source), object(range.data(), range.size) {}
    Range range;
    Object object;
};

std::string decoded(Body const& body)
{
    std::string out;
    Quillmere::Filter::String sink(&out);
    body.decode(&sink);
    return out;
}

TEST(Object, SplitsHeaderAndBody)
{
    struct {
        std::string source;
        size_t fields;
        size_t length;
        std::string body;
    } const cases[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody\r\n", 2, 14, "body\r\n"},
        // No empty line: all of it is header.
        {"A: 1\r\nB: 2\r\n", 2, 12, ""},
        {"A: 1", 1, 4, ""},
        // An empty line first: no fields.
        {"\r\nbody", 0, 2, "body"},
        {"\n", 0, 1, ""},
        {"A: 1\n\nbody\n", 1, 6, "body\n"},
        // A line without a colon is dropped, and counted.
        {"A: 1\r\nbad line\r\nB: 2\r\n\r\nx", 2, 24, "x"},
        // Nothing at all: an empty entity.
        {"", 0, 0, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.source));
        Message const message(c.source);
        Object const& object = message.object;
        EXPECT_EQ(object.header().size(), c.fields);
        EXPECT_EQ(object.header().length(), c.length);
        EXPECT_EQ(text(object.body()), c.body);
        EXPECT_TRUE(object.boundary().empty());
    }
    Message const dropped("A: 1\r\nbad line\r\nB: 2\r\n\r\nx");
    EXPECT_EQ(text(dropped.object.header()[0].key()), "A");
    EXPECT_EQ(text(dropped.object.header()[1].key()), "B");

    // The header block alone.
    EXPECT_EQ(MimeTest::errorOf([] { Object::ExtHeader(nullptr, 0); }), "Empty header");
    EXPECT_EQ(MimeTest::errorOf([] { Object::ExtHeader(""); }), "Empty header");
    EXPECT_THROW(Object::ExtHeader(static_cast<char const*>(nullptr)), FatalError);
    Object::ExtHeader const terminated("A: 1\r\n\r\nrest");
    EXPECT_EQ(terminated.length(), 8u);
}

TEST(Object, WellFormedMessagesAreWrittenBackByteForByte)
{
    std::string const messages[] = {
        "From: a@example.org\r\nSubject: hi\r\n\r\nHello,\r\nworld.\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe =\r\nund mehr\r\n",
        nested,
        // Transport padding after delimiters, a line that only looks like
        // one, and text after the closing delimiter that looks like parts.
        mixed + "--XYZ \t\r\n\r\nA --XYZ\r\n--XYZ1\r\n--XYZ-\r\n--XYZ--x\r\n--XYZ--  \r\n--XYZ\r\n\r\nlate\r\n",
        // The closing delimiter first: no parts, the rest is epilogue.
        mixed + "--XYZ--\r\nmore\r\n",
    };
    for (std::string const& source : messages) {
        SCOPED_TRACE(source);
        Message const message(source);
        EXPECT_EQ(MimeTest::written(message.object, Capabilities::standard()), source);
    }
}

TEST(Body, ReadsPreamblePartsAndEpilogue)
{
    Message const message(mixed + "pre\r\n--XYZ\r\nA: 1\r\n\r\nhello\r\n--XYZ--\r\nepi");
    Body const& body = message.object.body();
    EXPECT_EQ(text(body.preamble()), "pre\r\n");
    EXPECT_EQ(text(body.preamble().boundary()), "--XYZ\r\n");
    ASSERT_EQ(body.parts().size(), 1u);
    Object const& part = *body.parts()[0];
    EXPECT_EQ(text(part.header().get("a")), "1");
    EXPECT_EQ(text(part.body()), "hello\r\n");
    EXPECT_EQ(text(part.boundary()), "--XYZ--\r\n");
    EXPECT_TRUE(part.boundary().last());
    EXPECT_EQ(text(body.epilogue()), "epi");
    // The epilogue gets its line end.
    EXPECT_EQ(MimeTest::written(message.object, Capabilities::standard()),
              mixed + "pre\r\n--XYZ\r\nA: 1\r\n\r\nhello\r\n--XYZ--\r\nepi\r\n");

    // The parts, in order, through the iterator.
    Message const three(mixed + "--XYZ\r\nN: 1\r\n\r\n--XYZ\r\nN: 2\r\n\r\n--XYZ\r\nN: 3\r\n\r\n--XYZ--\r\n");
    std::string order;
    for (auto it = three.object.body().begin(); it != three.object.body().end(); ++it) order += text(it->header().get("n"));
    EXPECT_EQ(order, "123");
    auto last = three.object.body().end();
    --last;
    EXPECT_EQ(text((*last).header().get("n")), "3");
    EXPECT_EQ(last.shared().get(), three.object.body().parts()[2].get());
}

// The structure read from a body under the header `mixed`: the preamble,
// each part's body (a part's fields as "name=value;" before its body), and
// the epilogue, joined by "|".
std::string structure(Body const& body)
{
    std::string all = "pre=" + text(body.preamble());
    for (auto const& part : body.parts()) {
        all += "|part=";
        for (auto it = part->header().begin(); it != part->header().end(); ++it) {
            all += text(it.key()) + "=" + text(it.value()) + ";";
        }
        all += text(part->body());
    }
    return all + "|epi=" + text(body.epilogue());
}

TEST(Body, DelimiterLines)
{
    struct {
        std::string body;
        std::string structure;
        std::string written;
    } const cases[] = {
        // Lone LF line ends: found, but written anew with CR LF.
        {"pre\n--XYZ\nA: 1\n\nhello\n--XYZ--\n", "pre=pre\n|part=A=1;hello\n|epi=",
         "pre\r\n--XYZ\r\nA: 1\r\n\r\nhello\r\n--XYZ--\r\n"},
        // No delimiter at all: all preamble.
        {"just text\r\n", "pre=just text\r\n|epi=", "just text\r\n--XYZ--\r\n"},
        // The pattern inside a line is text.
        {"a --XYZ\r\nb\r\n", "pre=a --XYZ\r\nb\r\n|epi=", "a --XYZ\r\nb\r\n--XYZ--\r\n"},
        {"--XYZ\r\n\r\nx --XYZ--\r\n--XYZ--\r\n", "pre=|part=x --XYZ--\r\n|epi=",
         "--XYZ\r\n\r\nx --XYZ--\r\n--XYZ--\r\n"},
        // Blanks and tabs before the line end are transport padding.
        {"--XYZ \r\n\r\na\r\n--XYZ--\t \r\n", "pre=|part=a\r\n|epi=", "--XYZ \r\n\r\na\r\n--XYZ--\t \r\n"},
        // Two delimiter lines in a row: an empty part.
        {"--XYZ\r\n--XYZ\r\n\r\nb\r\n--XYZ--\r\n", "pre=|part=|part=b\r\n|epi=",
         "--XYZ\r\n\r\n\r\n--XYZ\r\n\r\nb\r\n--XYZ--\r\n"},
        // Everything after the closing delimiter is the epilogue.
        {"--XYZ\r\n\r\na\r\n--XYZ--\r\n--XYZ\r\n\r\nb\r\n", "pre=|part=a\r\n|epi=--XYZ\r\n\r\nb\r\n",
         "--XYZ\r\n\r\na\r\n--XYZ--\r\n--XYZ\r\n\r\nb\r\n"},
        // A last part that no delimiter ends stays a part, and is closed.
        {"--XYZ\r\nA: 1\r\n\r\nhello\r\n", "pre=|part=A=1;hello\r\n|epi=",
         "--XYZ\r\nA: 1\r\n\r\nhello\r\n--XYZ--\r\n"},
        {"--XYZ\r\n\r\na\r\n--XYZ\r\n\r\nb", "pre=|part=a\r\n|part=b|epi=", "--XYZ\r\n\r\na\r\n--XYZ\r\n\r\nb\r\n--XYZ--\r\n"},
        // An open delimiter that ends the text adds no part.
        {"--XYZ\r\n\r\na\r\n--XYZ", "pre=|part=a\r\n|epi=", "--XYZ\r\n\r\na\r\n--XYZ--\r\n"},
        // A closing delimiter without a line end is written with one.
        {"--XYZ\r\n\r\na\r\n--XYZ--", "pre=|part=a\r\n|epi=", "--XYZ\r\n\r\na\r\n--XYZ--\r\n"},
        // A CR ends the delimiter line at the next LF.
        {"--XYZ\rjunk\n\r\na\r\n--XYZ--\r\n", "pre=|part=a\r\n|epi=", "--XYZ\r\n\r\na\r\n--XYZ--\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.body));
        Message const message(mixed + c.body);
        EXPECT_EQ(structure(message.object.body()), c.structure);
        EXPECT_EQ(MimeTest::written(message.object, Capabilities::standard()), mixed + c.written);
    }
}

TEST(Body, DelimiterSearch)
{
    Range const header(mixed);
    Object::ExtHeader const parsed(header.data(), header.size);
    Separator const separator(parsed);
    EXPECT_EQ(separator.pattern(), "--XYZ");
    EXPECT_TRUE(separator.type().type().equals("multipart/mixed"));

    Range const text("ab\r\n--XYZ--  \r\nrest");
    Part const part(separator, text.data(), text.size);
    EXPECT_EQ(part.delimiter(), 4u);
    EXPECT_EQ(part.end(), 15u);
    EXPECT_TRUE(part.last());
    Boundary const boundary(part);
    EXPECT_TRUE(boundary == separator);
    // The stored line, written open or closing; its padding goes when its
    // ending changes.
    std::string out;
    {
        Quillmere::Filter::String sink(&out);
        boundary.encode(&sink, true, true);
        boundary.encode(&sink, false, true);
    }
    EXPECT_EQ(out, "--XYZ--  \r\n--XYZ\r\n");

    Range const none("a --XYZ\r\n--XYZZ\r\n");
    try {
        Part(separator, none.data(), none.size);
        ADD_FAILURE() << "found a delimiter";
    } catch (ParseError const& error) {
        EXPECT_STREQ(error.what(), "Didn't find a next boundary");
        EXPECT_EQ(error.position(), none.size);
    }

    // A stored line belongs to a separator only with CR LF and its own
    // pattern.
    Range const other("Content-Type: multipart/mixed; boundary=XY\r\n\r\n");
    Object::ExtHeader const otherHeader(other.data(), other.size);
    EXPECT_FALSE(boundary == Separator(otherHeader));
    Range const lf("--XYZ\n");
    EXPECT_FALSE(Boundary(Part(separator, lf.data(), lf.size)) == separator);
    EXPECT_FALSE(Boundary() == separator);

    Range const plain("Content-Type: text/plain\r\n\r\n");
    EXPECT_EQ(MimeTest::errorOf([&] { Separator(Object::ExtHeader(plain.data(), plain.size)); }),
              "boundary missing for content-type: text/plain");
}

// The checking form of a separator refuses what the constructor refuses
// and reads the same pattern otherwise.
TEST(Body, SeparatorCheckingForm)
{
    struct {
        char const* header;
        char const* pattern; // null: refused
    } const cases[] = {
        {"Content-Type: multipart/mixed; boundary=XYZ\r\n\r\n", "--XYZ"},
        {"Content-Type: multipart/mixed; boundary=\"a b\"\r\n\r\n", "--a b"},
        // Any type with a boundary separates; without one none does.
        {"Content-Type: text/plain; boundary=q\r\n\r\n", "--q"},
        {"Content-Type: text/plain\r\n\r\n", nullptr},
        {"Content-Type: multipart/mixed\r\n\r\n", nullptr},
        {"Content-Type: a/b/c; boundary=q\r\n\r\n", nullptr},
        {"Subject: none\r\n\r\n", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.header);
        Range const text(c.header);
        Object::ExtHeader const header(text.data(), text.size);
        std::optional<Separator> checked;
        EXPECT_NO_THROW(checked = Separator::parse(header));
        bool throws = false;
        try {
            Separator const made(header);
            if (checked) {
                EXPECT_EQ(made.pattern(), checked->pattern());
            }
        } catch (std::runtime_error const&) {
            throws = true;
        }
        EXPECT_EQ(checked.has_value(), !throws);
        ASSERT_EQ(checked.has_value(), c.pattern != nullptr);
        if (checked) {
            EXPECT_EQ(checked->pattern(), c.pattern);
        }
    }
}

// A part of the program's making: a header and a body held in `encoding`.
Object part(std::vector<std::pair<char const*, char const*>> const& fields, std::string const& body, int encoding)
{
    Object object;
    for (auto const& [name, value] : fields) object.header().set(name, value);
    // The text must outlive the object: tests keep it in static storage.
    static std::vector<std::unique_ptr<std::string>> texts;
    texts.push_back(std::make_unique<std::string>(body));
    object.body().assign(texts.back()->data(), texts.back()->size(), encoding);
    return object;
}

TEST(Body, WritesPartsAddedByTheProgram)
{
    Object message;
    message.header().set("Content-Type", "multipart/mixed; boundary=XYZ");
    message.body().preamble("This is a multi-part MIME message\r\n\r\n");
    message.body()
        .append(part({{"Content-Transfer-Encoding", "quoted-printable"}, {"Content-Type", "text/plain; charset=\"utf-8\""}},
                     "Gr\xC3\xBC\xC3\x9F" "e\n", ContentTransferEncoding::Binary))
        .append(part({{"Content-Type", "application/octet-stream; name=a.bin"}, {"Content-Transfer-Encoding", "base64"}},
                     std::string("\x00\x01\x02", 3), ContentTransferEncoding::Binary));
    // The preamble and the text keep their last line breaks: the CR LF
    // before each delimiter is the delimiter's own.
    EXPECT_EQ(MimeTest::written(message, Capabilities::standard()),
              "Content-Type: multipart/mixed; boundary=XYZ\r\n\r\n"
              "This is a multi-part MIME message\r\n\r\n\r\n"
              "--XYZ\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "Gr=C3=BC=C3=9Fe\r\n\r\n"
              "--XYZ\r\n"
              "Content-Type: application/octet-stream; name=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
              "AAEC\r\n"
              "--XYZ--\r\n");

    // A parsed last part followed by a new one: its closing line is written
    // open, and the new part gets a fresh closing line.
    Message parsed(mixed + "--XYZ\r\n\r\na\r\n--XYZ--\r\n");
    parsed.object.body().append(part({}, "b", ContentTransferEncoding::SevenBit));
    EXPECT_EQ(MimeTest::written(parsed.object, Capabilities::standard()),
              mixed + "--XYZ\r\n\r\na\r\n--XYZ\r\n\r\nb\r\n--XYZ--\r\n");
    // prepend puts the part first.
    parsed.object.body().prepend(part({}, "0", ContentTransferEncoding::SevenBit));
    EXPECT_EQ(MimeTest::written(parsed.object, Capabilities::standard()),
              mixed + "--XYZ\r\n\r\n0\r\n--XYZ\r\n\r\na\r\n--XYZ\r\n\r\nb\r\n--XYZ--\r\n");
    parsed.object.body().remove([](std::shared_ptr<Object> const& p) { return text(p->body()) == "0"; });
    EXPECT_EQ(parsed.object.body().parts().size(), 2u);
    // A part added by its pointer is the same object, not a copy.
    auto shared = std::make_shared<Object>();
    parsed.object.body().prepend(shared).append(shared);
    EXPECT_EQ(parsed.object.body().parts().front().get(), shared.get());
    EXPECT_EQ(parsed.object.body().parts().back().get(), shared.get());

    // No parts and no preamble: the closing line, then the epilogue.
    Object empty;
    empty.header().set("Content-Type", "multipart/related; boundary=B");
    EXPECT_EQ(MimeTest::written(empty, Capabilities::standard()),
              "Content-Type: multipart/related; boundary=B\r\n\r\n--B--\r\n");
    empty.body().epilogue("end");
    EXPECT_EQ(MimeTest::written(empty, Capabilities::standard()),
              "Content-Type: multipart/related; boundary=B\r\n\r\n--B--\r\nend\r\n");

    // A part written as binary from another encoding gets the line end
    // that puts the delimiter after it on a line of its own.
    Object binary;
    binary.header().set("Content-Type", "multipart/mixed; boundary=B");
    binary.body().append(part({{"Content-Transfer-Encoding", "binary"}}, "AAEC", ContentTransferEncoding::Base64));
    EXPECT_EQ(MimeTest::written(binary, Capabilities::utf8()),
              "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                  std::string("\x00\x01\x02", 3) + "\r\n--B--\r\n");
}

TEST(Body, TheDelimitersLineEndFollowsContentOfTheProgramsMaking)
{
    // The CR LF before a delimiter line is the line's own (RFC 2046
    // section 5.1.1): after a part or preamble of the program's making it
    // is always written, after one read from text it is already there.
    std::string const outer = "Content-Type: multipart/mixed; boundary=B\r\n\r\n";
    std::string const inner = "Content-Type: multipart/alternative; boundary=C\r\n\r\n";
    auto level = [](char const* type) {
        Object object;
        object.header().set("Content-Type", type);
        return object;
    };
    // A whole message read from text: its last line break is its own.
    Message const whole("Content-Type: text/plain\r\n\r\nHello\r\n");
    Message swapped("Content-Type: text/plain\r\n\r\nHello\r\n");
    struct {
        char const* what;
        std::function<Object()> make;
        std::string written;
    } const cases[] = {
        {"parts with and without a last line break",
         [&] {
             Object message = level("multipart/mixed; boundary=B");
             message.body()
                 .append(part({}, "a\r\n", ContentTransferEncoding::SevenBit))
                 .append(part({}, "b", ContentTransferEncoding::SevenBit))
                 .append(part({}, "", ContentTransferEncoding::SevenBit))
                 .append(part({}, "\n", ContentTransferEncoding::SevenBit));
             return message;
         },
         outer + "--B\r\n\r\na\r\n\r\n--B\r\n\r\nb\r\n--B\r\n\r\n\r\n--B\r\n\r\n\r\n\r\n--B--\r\n"},
        {"a preamble with a line break",
         [&] {
             Object message = level("multipart/mixed; boundary=B");
             message.body().preamble("note\r\n").append(part({}, "a", ContentTransferEncoding::SevenBit));
             return message;
         },
         outer + "note\r\n\r\n--B\r\n\r\na\r\n--B--\r\n"},
        {"a preamble without a line break",
         [&] {
             Object message = level("multipart/mixed; boundary=B");
             message.body().preamble("note");
             return message;
         },
         outer + "note\r\n--B--\r\n"},
        // A nested level ends with its closing line; the CR LF after that
        // line is the outer delimiter's.
        {"a nested level",
         [&] {
             Object alternative = level("multipart/alternative; boundary=C");
             alternative.body().append(part({}, "x", ContentTransferEncoding::SevenBit));
             Object message = level("multipart/mixed; boundary=B");
             message.body().append(alternative);
             return message;
         },
         outer + "--B\r\n" + inner + "--C\r\n\r\nx\r\n--C--\r\n--B--\r\n"},
        {"a nested level with an epilogue",
         [&] {
             Object alternative = level("multipart/alternative; boundary=C");
             alternative.body().epilogue("e");
             Object message = level("multipart/mixed; boundary=B");
             message.body().append(alternative).append(alternative);
             message.body().parts()[1]->body().epilogue("e\r\n");
             return message;
         },
         outer + "--B\r\n" + inner + "--C--\r\ne\r\n--B\r\n" + inner + "--C--\r\ne\r\n\r\n--B--\r\n"},
        {"a whole message as a part",
         [&] {
             Object message = level("multipart/mixed; boundary=B");
             message.body().append(whole.object);
             return message;
         },
         outer + "--B\r\nContent-Type: text/plain\r\n\r\nHello\r\n\r\n--B--\r\n"},
        // The body read as a message's moves into a part, as when a level is
        // made around it.
        {"a whole message's body swapped into a part",
         [&] {
             auto content = std::make_shared<Object>();
             content->header().set("Content-Type", "text/plain");
             content->body().swap(swapped.object.body());
             Object message = level("multipart/mixed; boundary=B");
             message.body().append(content);
             return message;
         },
         outer + "--B\r\nContent-Type: text/plain\r\n\r\nHello\r\n\r\n--B--\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MimeTest::written(c.make(), Capabilities::standard()), c.written);
    }

    // Read parts keep the bytes they were read with, also when copied into
    // a body of the program's making, and so does a nested level read from
    // text.
    std::string const source = outer + "pre\r\n--B\r\n" + inner + "--C\r\n\r\nx\r\n--C--\r\n--B\r\n\r\ny\r\n--B--\r\n";
    Message const read(source);
    EXPECT_EQ(MimeTest::written(read.object, Capabilities::standard()), source);
    Object copied = level("multipart/mixed; boundary=Q");
    for (auto const& p : read.object.body().parts()) copied.body().append(*p);
    EXPECT_EQ(MimeTest::written(copied, Capabilities::standard()),
              "Content-Type: multipart/mixed; boundary=Q\r\n\r\n--Q\r\n" + inner +
                  "--C\r\n\r\nx\r\n--C--\r\n--Q\r\n\r\ny\r\n--Q--\r\n");
}

TEST(Body, APartHoldingADelimiterLineIsRefused)
{
    for (std::string const& content : {std::string("a\n--XYZ\nb"), std::string("--XYZ--"), std::string("x\r\n--XYZ \r\n"),
                                       std::string("a\r\n--XYZ")}) {
        SCOPED_TRACE(::testing::PrintToString(content));
        Object message;
        message.header().set("Content-Type", "multipart/mixed; boundary=XYZ");
        message.body().append(part({}, content, ContentTransferEncoding::SevenBit));
        EXPECT_EQ(MimeTest::errorOf([&] { MimeTest::written(message, Capabilities::standard()); }),
                  "a part holds a delimiter line of its multipart body: --XYZ");
    }
    // Lines that only begin like one are text.
    Object fine;
    fine.header().set("Content-Type", "multipart/mixed; boundary=XYZ");
    fine.body().append(part({}, "--XYZ1\n--XYZ-\n --XYZ\n--XY", ContentTransferEncoding::SevenBit));
    EXPECT_EQ(MimeTest::written(fine, Capabilities::standard()),
              "Content-Type: multipart/mixed; boundary=XYZ\r\n\r\n--XYZ\r\n\r\n--XYZ1\r\n--XYZ-\r\n --XYZ\r\n--XY\r\n"
              "--XYZ--\r\n");
    // A nested body whose boundary is the outer one is refused too.
    Object nested;
    nested.header().set("Content-Type", "multipart/alternative; boundary=XYZ");
    Object outer;
    outer.header().set("Content-Type", "multipart/mixed; boundary=XYZ");
    outer.body().append(nested);
    EXPECT_THROW(MimeTest::written(outer, Capabilities::standard()), std::runtime_error);
    // So is a preamble that holds one.
    Object preamble;
    preamble.header().set("Content-Type", "multipart/mixed; boundary=XYZ");
    preamble.body().preamble("note\r\n--XYZ\r\n");
    EXPECT_THROW(MimeTest::written(preamble, Capabilities::standard()), std::runtime_error);
}

TEST(Body, ADelimiterLineIsFoundWhereverItStands)
{
    // Parts of lines that begin like a delimiter line or are one, among
    // lines of every other kind, in 7-bit text (fed to the check as its
    // line ends are made CR LF) and in base64 (whose lines never are one):
    // refused exactly when a line of the text as written is "--XYZ" or
    // "--XYZ--" with blanks at most behind it.
    std::vector<std::string> const lines = {"--XYZ",  "--XYZ--", "--XYZ \t", "--XYZ1", "--XY",   "---XYZ", " --XYZ",
                                            "-",      "",        "a-b",      "x\n",    "--XYZ-", "--XYZ--x",
                                            std::string(40, '-'), std::string(100, 'a') + "-"};
    auto const delimiter = [](std::string const& line) {
        if (line.compare(0, 5, "--XYZ") != 0) return false;
        size_t at = 5;
        if (line.compare(at, 2, "--") == 0) at += 2;
        return line.find_first_not_of(" \t", at) == std::string::npos;
    };
    std::mt19937 random(2046);
    for (int round = 0; round < 400; ++round) {
        std::string content;
        bool refused = false;
        for (size_t count = random() % 12; count-- > 0;) {
            std::string const& line = lines[random() % lines.size()];
            // A line of many that a long run of other lines hides.
            if (random() % 4 == 0) content += std::string(random() % 200, 'b') + "\r\n";
            content += line;
            refused = refused || (delimiter(line) && line.find('\n') == std::string::npos);
            if (count > 0) content += random() % 2 == 0 ? "\r\n" : "\n";
        }
        // The last line too ends before the delimiter's line end.
        SCOPED_TRACE(::testing::PrintToString(content));
        for (bool base64 : {false, true}) {
            Object message;
            message.header().set("Content-Type", "multipart/mixed; boundary=XYZ");
            if (base64) {
                message.body().append(
                    part({{"Content-Transfer-Encoding", "base64"}}, content, ContentTransferEncoding::Binary));
            } else {
                message.body().append(part({}, content, ContentTransferEncoding::SevenBit));
            }
            std::string error;
            try {
                MimeTest::written(message, Capabilities::standard());
            } catch (std::runtime_error const& failure) {
                error = failure.what();
            }
            EXPECT_EQ(!error.empty(), refused && !base64) << error;
        }
    }
}

TEST(Body, AFailingPartFailsTheWrite)
{
    // A structured field with 8-bit text cannot be written under the 7-bit
    // set; the error reaches the caller instead of a message cut short.
    Message message(mixed + "--XYZ\r\nContent-ID: <\xC3\xA9@example.org>\r\n\r\nx\r\n--XYZ--\r\n");
    EXPECT_THROW(MimeTest::written(message.object, Capabilities::standard()), std::runtime_error);
    EXPECT_EQ(MimeTest::written(message.object, Capabilities::utf8()),
              mixed + "--XYZ\r\nContent-ID: <\xC3\xA9@example.org>\r\n\r\nx\r\n--XYZ--\r\n");
}

TEST(Body, SinglePartsAndHeadersThatAreNoMultipart)
{
    // A multipart type without a boundary is no multipart: the text is
    // written as one part.
    std::string const noBoundary = "Content-Type: multipart/mixed\r\n\r\n--XYZ\r\n\r\na\r\n--XYZ--\r\n";
    Message const message(noBoundary);
    EXPECT_TRUE(message.object.body().parts().empty());
    EXPECT_EQ(MimeTest::written(message.object, Capabilities::standard()), noBoundary);

    // An object made from a body with parts, without a Content-Type, writes
    // the body's text alone.
    Message const parsed(mixed + "pre\r\n--XYZ\r\n\r\na\r\n--XYZ--\r\n");
    Object const fromBody(parsed.object.body());
    EXPECT_EQ(fromBody.header().size(), 0u);
    EXPECT_EQ(fromBody.body().parts().size(), 1u);
    EXPECT_EQ(MimeTest::written(fromBody, Capabilities::standard()), "\r\npre\r\n--XYZ\r\n\r\na\r\n--XYZ--\r\n");
}

TEST(Body, CopiesShareTheirPartsAndMovesTakeThem)
{
    Message source(mixed + "pre\r\n--XYZ\r\nA: 1\r\n\r\na\r\n--XYZ--\r\nepi\r\n");
    Object copy(source.object);
    EXPECT_TRUE(copy.boundary().empty());
    EXPECT_EQ(copy.header().length(), source.object.header().length());
    EXPECT_EQ(copy.body().header(), &copy.header());
    ASSERT_EQ(copy.body().parts().size(), 1u);
    EXPECT_EQ(copy.body().parts()[0].get(), source.object.body().parts()[0].get());
    // A header field of the copy is its own; a part is shared.
    copy.header().set("Subject", "copy");
    EXPECT_FALSE(source.object.header().contains("subject"));
    copy.body().parts()[0]->header().set("A", "2");
    EXPECT_EQ(text(source.object.body().parts()[0]->header().get("a")), "2");
    EXPECT_EQ(MimeTest::written(copy, Capabilities::standard()),
              mixed.substr(0, mixed.size() - 2) + "Subject: copy\r\n\r\npre\r\n--XYZ\r\nA: 2\r\n\r\na\r\n--XYZ--\r\nepi\r\n");

    Object moved(std::move(copy));
    EXPECT_EQ(moved.body().header(), &moved.header());
    EXPECT_EQ(moved.body().parts().size(), 1u);
    EXPECT_TRUE(copy.body().parts().empty());
    EXPECT_EQ(copy.header().size(), 2u);
    EXPECT_EQ(text(moved.body().epilogue()), "epi\r\n");

    // A copied part placed in another body gets a fresh delimiter line.
    Object other;
    other.header().set("Content-Type", "multipart/mixed; boundary=Q");
    other.body().append(*source.object.body().parts()[0]);
    EXPECT_EQ(MimeTest::written(other, Capabilities::standard()),
              "Content-Type: multipart/mixed; boundary=Q\r\n\r\n--Q\r\nA: 2\r\n\r\na\r\n--Q--\r\n");
}

TEST(Body, PreambleEpilogueEmptyClearAndSwap)
{
    Object object;
    EXPECT_TRUE(object.body().empty());
    EXPECT_EQ(&object.body().preamble(), &empty_preamble());
    object.body().preamble("", 0);
    EXPECT_FALSE(object.body().empty());
    object.body().preamble(nullptr).epilogue("x").epilogue(nullptr);
    EXPECT_TRUE(object.body().empty());

    Message message(mixed + "pre\r\n--XYZ\r\n\r\na\r\n--XYZ--\r\n");
    Object other;
    message.object.body().swap(other.body());
    EXPECT_TRUE(message.object.body().parts().empty());
    EXPECT_EQ(message.object.body().size(), 0u);
    EXPECT_EQ(other.body().parts().size(), 1u);
    EXPECT_EQ(text(other.body()), "pre\r\n--XYZ\r\n\r\na\r\n--XYZ--\r\n");
    // Each keeps its preamble.
    EXPECT_EQ(text(message.object.body().preamble()), "pre\r\n");
    EXPECT_EQ(text(other.body().preamble()), "");

    message.object.clear();
    EXPECT_EQ(message.object.header().size(), 0u);
    EXPECT_EQ(message.object.header().length(), 0u);
    EXPECT_TRUE(message.object.body().empty());
    EXPECT_EQ(message.object.body().encoding().code(), ContentTransferEncoding::SevenBit);
    EXPECT_EQ(MimeTest::written(message.object, Capabilities::standard()), "\r\n\r\n");
}

TEST(Body, EightBitEncodableValidAndDecode)
{
    struct {
        std::string source;
        bool eightbit;
        bool encodable; // under the 7-bit set
        bool valid;
        std::string decoded;
    } const cases[] = {
        // Held as 7bit, the text counts as 7-bit whatever it holds.
        {"\r\ncaf\xC3\xA9", false, true, true, "caf\xC3\xA9"},
        {"Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xC3\xA9", true, false, true, "caf\xC3\xA9"},
        {"Content-Transfer-Encoding: 8bit\r\n\r\ncafe", false, false, true, "cafe"},
        {"Content-Transfer-Encoding: binary\r\n\r\n\xFF", true, false, true, "\xFF"},
        {"Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9", false, true, true, "caf\xC3\xA9"},
        {"Content-Transfer-Encoding: base64\r\n\r\nY2Fmw6k=\r\n", false, true, true, "caf\xC3\xA9"},
        // Multipart: any part's header or body, the preamble, the epilogue.
        {mixed + "--XYZ\r\n\r\na\r\n--XYZ--\r\n", false, true, true, "--XYZ\r\n\r\na\r\n--XYZ--\r\n"},
        {mixed + "--XYZ\r\nX: \xC3\xA9\r\n\r\na\r\n--XYZ--\r\n", true, true, true, "--XYZ\r\nX: \xC3\xA9\r\n\r\na\r\n--XYZ--\r\n"},
        {mixed + "--XYZ\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n--XYZ--\r\n", true, false, true,
         "--XYZ\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n--XYZ--\r\n"},
        {mixed + "\xC3\xA9\r\n--XYZ--\r\n", true, false, true, "\xC3\xA9\r\n--XYZ--\r\n"},
        {mixed + "--XYZ--\r\n\xC3\xA9", true, false, true, "--XYZ--\r\n\xC3\xA9"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.source));
        Message const message(c.source);
        Body const& body = message.object.body();
        EXPECT_EQ(body.eightbit(), c.eightbit);
        EXPECT_EQ(body.sevenbit(), !c.eightbit);
        EXPECT_EQ(body.encodable(Capabilities::standard()), c.encodable);
        EXPECT_EQ(message.object.encodable(Capabilities::standard()), c.encodable);
        EXPECT_TRUE(body.encodable(Capabilities::utf8()));
        EXPECT_EQ(body.valid(), c.valid);
        EXPECT_EQ(decoded(body), c.decoded);
    }
    // A single part with parts of its own is not valid.
    Object single;
    single.body().append(Object());
    EXPECT_FALSE(single.body().valid());
}

TEST(Object, RepairChoosesEncodingsForASevenBitChannel)
{
    Message message(mixed + "--XYZ\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                            "Gr\xC3\xBC\xC3\x9F" "e\r\n"
                            "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                            std::string("\x00\xFF\r\n", 4) +
                            "--XYZ\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                            "--XYZ\r\nContent-Type: text/plain\r\nSubject: \xC3\xA9\r\n\r\nhead\r\n"
                            "--XYZ--\r\n");
    Object& object = message.object;
    ASSERT_EQ(object.body().parts().size(), 4u);
    EXPECT_FALSE(object.encodable(Capabilities::standard()));
    EXPECT_TRUE(object.fix(Capabilities::standard()));
    auto encoding = [&](size_t i) { return text(object.body().parts()[i]->header().get("content-transfer-encoding")); };
    EXPECT_EQ(encoding(0), "quoted-printable");
    EXPECT_EQ(encoding(1), "base64");
    EXPECT_EQ(encoding(2), "");
    EXPECT_EQ(encoding(3), "quoted-printable");
    EXPECT_FALSE(object.header().contains("content-transfer-encoding"));
    // The stored text is translated into the new encodings when written.
    std::string const written = MimeTest::written(object, Capabilities::standard());
    EXPECT_NE(written.find("\r\n\r\nGr=C3=BC=C3=9Fe\r\n--XYZ"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\n\r\nAP8NCg==\r\n--XYZ"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\n\r\nplain\r\n--XYZ"), std::string::npos) << written;
    EXPECT_TRUE(object.encodable(Capabilities::standard()));

    // Nothing to do for plain 7-bit text.
    Message plain("Content-Transfer-Encoding: 7bit\r\n\r\nascii\r\n");
    plain.object.repair(Capabilities::standard());
    EXPECT_EQ(MimeTest::written(plain.object, Capabilities::standard()), "Content-Transfer-Encoding: 7bit\r\n\r\nascii\r\n");

    // A signed entity is left alone, unless it is already encodable.
    Message signedEight("DKIM-Signature: v=1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n");
    EXPECT_FALSE(signedEight.object.fix(Capabilities::standard()));
    EXPECT_EQ(text(signedEight.object.header().get("content-transfer-encoding")), "8bit");
    EXPECT_TRUE(signedEight.object.fix(Capabilities::utf8()));
    Message signedSeven("DKIM-Signature: v=1\r\n\r\nascii\r\n");
    EXPECT_TRUE(signedSeven.object.fix(Capabilities::standard()));
    EXPECT_TRUE(signedSeven.object.fix(Capabilities::utf8()));
}

TEST(Object, AssignPointsTheBodyAtTheCallersBytes)
{
    Message message(mixed + "pre\r\n--XYZ\r\n\r\na\r\n--XYZ--\r\nepi\r\n");
    static char const html[] = "<p>caf\xC3\xA9</p>";
    message.object.header().set("Content-Type", "text/html; charset=utf-8");
    message.object.header().set("Content-Transfer-Encoding", "base64");
    message.object.body().assign(html, sizeof html - 1, ContentTransferEncoding::Binary);
    EXPECT_TRUE(message.object.body().parts().empty());
    EXPECT_EQ(&message.object.body().epilogue(), &empty_epilogue());
    EXPECT_EQ(message.object.body().data(), html);
    // Python: base64.b64encode('<p>café</p>'.encode())
    EXPECT_EQ(MimeTest::written(message.object.body(), Capabilities::standard()), "PHA+Y2Fmw6k8L3A+\r\n");
}

TEST(Object, NestingIsBounded)
{
    auto nested = [](int levels) {
        std::string source;
        for (int i = 0; i < levels; ++i) {
            source += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                      std::to_string(i) + "\r\n";
        }
        source += "\r\nleaf\r\n";
        for (int i = levels - 1; i >= 0; --i) source += "--b" + std::to_string(i) + "--\r\n";
        return source;
    };
    std::string const deep = nested(99);
    Message const message(deep);
    Object const* at = &message.object;
    int depth = 0;
    while (!at->body().parts().empty()) {
        at = at->body().parts()[0].get();
        ++depth;
    }
    EXPECT_EQ(depth, 99);
    EXPECT_EQ(text(at->body()), "leaf\r\n");
    EXPECT_EQ(MimeTest::written(message.object, Capabilities::standard()), deep);

    std::string const tooDeep = nested(101);
    EXPECT_EQ(MimeTest::errorOf([&] { Message const refused(tooDeep); }), "multipart nesting too deep");
}

TEST(RandomBoundary, FortyEightCharactersThatDoNotRepeat)
{
    std::string const alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        RandomBoundary const boundary;
        ASSERT_EQ(boundary.text().size(), 48u);
        EXPECT_EQ(boundary.text().find_first_not_of(alphabet), std::string::npos);
        seen.insert(boundary.text());
    }
    EXPECT_EQ(seen.size(), 200u);
    std::ostringstream out;
    RandomBoundary const boundary;
    out << boundary;
    EXPECT_EQ(out.str(), boundary.text());

    // Threads started together draw different boundaries.
    std::vector<std::string> first(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < first.size(); ++i) threads.emplace_back([&first, i] { first[i] = RandomBoundary().text(); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
}

} // namespace
