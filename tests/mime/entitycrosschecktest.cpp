// Whole messages checked against Python's email package as an independent
// reader and writer: messages Python writes are written back by us byte for
// byte; messages we read (Python's and hand-made ones with the awkward
// corners of RFC 2046) give the same tree of parts and the same decoded
// payloads in both readers; and a message we compose reads back in Python
// as the parts and bytes it was made from.

#include "helpers.h"

#include "filter/python.h"

#include "mime/contenttype.h"
#include "mime/object.h"
#include "mime/randomboundary.h"

#include "filter/string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace Quillmere::Mime;

namespace {

// The tree as both sides describe it: one line per entity, depth-first:
// its depth and media type, then for a multipart its preamble and
// epilogue, for any other its decoded payload, each in hex. Trailing line
// ends are dropped from those texts: Python gives the line end before a
// delimiter to the delimiter, we keep it with the text.
char const pythonTree[] = R"(
import email
from email import policy

def trimmed(data):
    return (data or b'').rstrip(b'\r\n')

def describe(part, depth, out):
    line = '%d %s' % (depth, part.get_content_type())
    if part.is_multipart():
        line += ' pre=' + trimmed((part.preamble or '').encode('ascii', 'surrogateescape')).hex()
        line += ' epi=' + trimmed((part.epilogue or '').encode('ascii', 'surrogateescape')).hex()
        out.append(line)
        for child in part.get_payload():
            describe(child, depth + 1, out)
    else:
        out.append(line + ' ' + trimmed(part.get_payload(decode=True)).hex())

def tree(data):
    out = []
    describe(email.message_from_bytes(data, policy=policy.compat32), 0, out)
    return '\n'.join(out).encode()
)";

// The bytes in hex, all of them.
std::string exactHex(std::string const& text)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The same without the trailing line ends.
std::string hex(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return exactHex(text);
}

std::string mediaType(Object const& object)
{
    Value const& value = object.header().get("content-type");
    std::string type = "text/plain";
    try {
        type = ContentType(value.data(), value.size(), false).type().text();
    } catch (std::runtime_error const&) {
    }
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

void describe(Object const& object, int depth, std::vector<std::string>& out)
{
    std::string line = std::to_string(depth) + " " + mediaType(object);
    if (object.header().multipart()) {
        Body const& body = object.body();
        line += " pre=" + hex(std::string(body.preamble().data(), body.preamble().size()));
        line += " epi=" + hex(std::string(body.epilogue().data(), body.epilogue().size()));
        out.push_back(line);
        for (auto const& part : body.parts()) describe(*part, depth + 1, out);
    } else {
        std::string payload;
        {
            Quillmere::Filter::String sink(&payload);
            object.body().decode(&sink);
        }
        out.push_back(line + " " + hex(payload));
    }
}

std::string tree(std::string const& message)
{
    MimeTest::Range const range(message);
    Object const object(range.data(), range.size);
    std::vector<std::string> lines;
    describe(object, 0, lines);
    std::string all;
    for (std::string const& line : lines) all += (all.empty() ? "" : "\n") + line;
    return all;
}

TEST(EntityCrossCheck, MessagesPythonWritesAreWrittenBackByteForByte)
{
    // Python composes each message (policy SMTP: CR LF line ends) and
    // answers its bytes; the input picks the message.
    std::string const script = std::string(pythonTree) + R"(
from email.message import EmailMessage

def compose(kind):
    m = EmailMessage(policy=policy.SMTP)
    m['From'] = 'Ann <ann@example.org>'
    m['To'] = 'bob@example.org, "Doe, Jane" <jane@example.org>'
    m['Subject'] = 'Gr\u00fc\u00dfe aus K\u00f6ln'
    m.set_content('Hallo W\u00f6rld\nline two\n' * (1 + kind))
    if kind >= 1:
        m.add_alternative('<p>Hallo W\u00f6rld</p>\n', subtype='html')
    if kind >= 2:
        m.get_payload()[1].add_related(b'\x89PNG\r\n\x1a\n' + bytes(range(200)), 'image', 'png',
                                       cid='<img1@example.org>')
        m.add_attachment(bytes(range(256)) * 3, maintype='application', subtype='octet-stream',
                         filename='data.bin')
    if kind >= 3:
        m.add_attachment('plain text attachment\n', filename='n\u00f6tes.txt')
        m.preamble = 'This is a multi-part message.\r\n'
        m.epilogue = 'the end\r\n'
    return m.as_bytes()

def convert(data):
    return compose(int(data))
)";
    std::vector<std::string> const messages = FilterTest::python(script, {"0", "1", "2", "3"});
    std::vector<std::string> const trees = FilterTest::python(pythonTree + std::string("\nconvert = tree\n"), messages);
    ASSERT_EQ(trees.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        ASSERT_FALSE(messages[i].empty());
        MimeTest::Range const range(messages[i]);
        Object const object(range.data(), range.size);
        EXPECT_EQ(MimeTest::written(object, Capabilities::utf8()), messages[i]);
        EXPECT_EQ(tree(messages[i]), trees[i]);
    }
}

TEST(EntityCrossCheck, BothReadersSeeTheSameTree)
{
    std::string const outer = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    std::vector<std::string> const messages = {
        // Preamble, epilogue, padding after delimiters.
        outer + "preamble text\r\n--b \t\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\nq=3Dx soft=\r\nbreak\r\n--b--  \r\nepi\r\n",
        // The pattern inside lines and lines that only begin like it.
        outer + "--b\r\n\r\nx --b\r\n--bb\r\n--b-\r\n--b--x\r\n--b\r\n\r\nsecond\r\n--b--\r\n",
        // Nested bodies whose boundary begins with the outer one.
        outer + "--b\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                "--b1\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b1\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n"
                "--b1--\r\n\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                "AAECAwQF\r\nBgc=\r\n--b--\r\n",
        // Text after the closing delimiter that looks like more parts.
        outer + "--b\r\n\r\nonly\r\n--b--\r\n--b\r\n\r\nnot a part\r\n",
        // A last part without a closing delimiter.
        outer + "--b\r\n\r\nfirst\r\n--b\r\nContent-Type: text/html\r\n\r\nunfinished\r\n",
        // Lone LF line ends throughout.
        "Content-Type: multipart/related; boundary=lf\n\npre\n--lf\nContent-Type: text/plain\n\nline\n--lf--\n",
    };
    std::vector<std::string> const trees = FilterTest::python(pythonTree + std::string("\nconvert = tree\n"), messages);
    ASSERT_EQ(trees.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        EXPECT_EQ(tree(messages[i]), trees[i]);
    }
}

// Parts of the program's making, as the mail composer builds them: bodies
// held decoded (binary) with the header naming the transfer encoding.
Object leaf(std::string const& type, char const* encoding, std::string const& body)
{
    Object object;
    object.header().set("Content-Type", type.c_str());
    object.header().set("Content-Transfer-Encoding", encoding);
    object.body().assign(body.data(), body.size(), ContentTransferEncoding::Binary);
    return object;
}

TEST(EntityCrossCheck, PythonReadsTheMessageWeCompose)
{
    std::string const text = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 " + std::string(100, 'x') +
                             "\ntrailing blank \nand a =sign\n";
    std::string const html = "<html><body><p>Gr\xC3\xBC\xC3\x9F" "e</p><img src=\"cid:img@x\"></body></html>\n";
    std::string image;
    for (int i = 0; i < 1000; ++i) image += static_cast<char>(i * 7);
    std::string const csv = "a,b\r\n1,2\r\n";

    std::string const mixedBoundary = RandomBoundary().text();
    std::string const relatedBoundary = RandomBoundary().text();
    std::string const alternativeBoundary = RandomBoundary().text();

    Object alternative;
    alternative.header().set("Content-Type", ("multipart/alternative; boundary=" + alternativeBoundary).c_str());
    alternative.body()
        .append(leaf("text/plain; charset=\"utf-8\"", "quoted-printable", text))
        .append(leaf("text/html; charset=\"utf-8\"", "quoted-printable", html));
    Object related;
    related.header().set("Content-Type", ("multipart/related; boundary=" + relatedBoundary).c_str());
    related.body().append(std::move(alternative));
    Object picture = leaf("image/png", "base64", image);
    picture.header().set("Content-ID", "<img@x>");
    picture.header().set("Content-Disposition", "inline");
    related.body().append(picture);

    Object message;
    message.header().set("Subject", "Gr\xC3\xBC\xC3\x9F" "e");
    message.header().set("Content-Type", ("multipart/mixed; boundary=" + mixedBoundary).c_str());
    message.body().preamble("This is a multi-part MIME message\r\n\r\n");
    message.body().append(related);
    Object attachment = leaf("text/csv; name=\"Pr\xC3\xBC" "fung.csv\"", "base64", csv);
    attachment.header().set("Content-Disposition", "attachment; filename=\"Pr\xC3\xBC" "fung.csv\"");
    message.body().append(attachment);

    std::string const written = MimeTest::written(message, Capabilities::standard());
    for (char c : written) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    for (std::string const& line : MimeTest::lines(written)) EXPECT_LE(line.size(), 78u) << line;

    std::string const script = std::string(pythonTree) + R"(
def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    names = [part.get_filename() or '-' for part in message.walk()]
    return tree(data) + b'\n' + ' '.join(names).encode('utf-8') + b'\n' + message['Subject'].encode('utf-8')
)";
    std::string const expected = "0 multipart/mixed pre=" + hex("This is a multi-part MIME message") + " epi=\n"
                                 "1 multipart/related pre= epi=\n"
                                 "2 multipart/alternative pre= epi=\n"
                                 "3 text/plain " + hex(text) + "\n"
                                 "3 text/html " + hex(html) + "\n"
                                 "2 image/png " + hex(image) + "\n"
                                 "1 text/csv " + hex(csv) + "\n"
                                 "- - - - - - Pr\xC3\xBC" "fung.csv\n"
                                 "Gr\xC3\xBC\xC3\x9F" "e";
    // Quoted-printable turns the text's line ends into CR LF.
    std::string crlfText;
    for (char c : text) crlfText += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string crlfHtml = html.substr(0, html.size() - 1) + "\r\n";
    std::string expectedCrlf = expected;
    expectedCrlf.replace(expectedCrlf.find(hex(text)), hex(text).size(), hex(crlfText));
    expectedCrlf.replace(expectedCrlf.find(hex(html)), hex(html).size(), hex(crlfHtml));
    EXPECT_EQ(FilterTest::python(script, written), expectedCrlf) << written;
    // We read it back to the same tree.
    EXPECT_EQ(tree(written) + "\n- - - - - - Pr\xC3\xBC" "fung.csv\nGr\xC3\xBC\xC3\x9F" "e", expectedCrlf);
}

// Python's view of every entity with nothing trimmed: the decoded payload
// of a single part, the preamble and epilogue of a multipart ("-" where
// there is none), and whether Python found a defect in it.
char const pythonExact[] = R"(
import email
from email import policy

def text(value):
    return '-' if value is None else value.encode('ascii', 'surrogateescape').hex()

def describe(part, depth, out):
    line = '%d %s' % (depth, part.get_content_type())
    if part.defects:
        line += ' defects=' + repr(part.defects)
    if part.is_multipart():
        out.append(line + ' pre=' + text(part.preamble) + ' epi=' + text(part.epilogue))
        for child in part.get_payload():
            describe(child, depth + 1, out)
    else:
        out.append(line + ' ' + (part.get_payload(decode=True) or b'').hex())

def convert(data):
    out = []
    describe(email.message_from_bytes(data, policy=policy.compat32), 0, out)
    return '\n'.join(out).encode()
)";

TEST(EntityCrossCheck, ComposedPartsReadBackByteForByte)
{
    // The line end before a delimiter belongs to the delimiter (RFC 2046
    // section 5.1.1): a part's own last line break must come back, and a
    // part without one must not gain one. Every part is of the program's
    // making, under alternative inside related inside mixed, so that each
    // kind follows an open and a closing delimiter somewhere.
    struct Leaf {
        char const* type;
        char const* encoding;
        std::string content;
    };
    std::string const greeting = "Hallo J\xC3\xBCrgen,\r\nanbei der Bericht.";
    std::string const html = "<p>Gr\xC3\xBC\xC3\x9F" "e</p>\r\n<p>" + std::string(90, 'x') + " </p>";
    std::string image;
    for (int i = 0; i < 300; ++i) image += static_cast<char>(i * 7);
    std::vector<Leaf> const alternativeLeaves = {
        {"text/plain; charset=\"utf-8\"", "quoted-printable", greeting + "\r\n"},
        {"text/plain; charset=\"utf-8\"", "quoted-printable", greeting},
        {"text/html; charset=\"utf-8\"", "quoted-printable", html},
        // Last before the closing delimiter.
        {"text/html; charset=\"utf-8\"", "quoted-printable", html + "\r\n"},
    };
    std::vector<Leaf> const mixedLeaves = {
        {"text/plain; charset=\"utf-8\"", "base64", greeting + "\r\n"},
        {"text/plain; charset=\"utf-8\"", "base64", greeting},
        {"text/plain", "7bit", "two breaks\r\n\r\n"},
        {"text/plain", "7bit", "none"},
        // Empty parts, and one that is a line break alone.
        {"text/plain", "quoted-printable", ""},
        {"application/octet-stream", "base64", ""},
        {"text/plain", "7bit", ""},
        {"text/plain", "quoted-printable", "\r\n"},
        // Last before the closing delimiter: a blank that ends the text.
        {"text/plain", "quoted-printable", "last blank \r\n"},
    };
    auto leaf = [](Leaf const& c) {
        Object object;
        object.header().set("Content-Type", c.type);
        object.header().set("Content-Transfer-Encoding", c.encoding);
        object.body().assign(c.content.data(), c.content.size(), ContentTransferEncoding::Binary);
        return object;
    };

    Object alternative;
    alternative.header().set("Content-Type", ("multipart/alternative; boundary=" + RandomBoundary().text()).c_str());
    alternative.body().preamble("note\r\n").epilogue("inner end\r\n");
    for (Leaf const& c : alternativeLeaves) alternative.body().append(leaf(c));
    Object related;
    related.header().set("Content-Type", ("multipart/related; boundary=" + RandomBoundary().text()).c_str());
    related.body().append(std::move(alternative));
    Leaf const picture = {"image/png", "base64", image};
    related.body().append(leaf(picture));
    Object message;
    message.header().set("Content-Type", ("multipart/mixed; boundary=" + RandomBoundary().text()).c_str());
    message.body().preamble("This is a multi-part MIME message\r\n").epilogue("the end\r\n");
    message.body().append(related);
    for (Leaf const& c : mixedLeaves) message.body().append(leaf(c));

    std::string expected = "0 multipart/mixed pre=" + exactHex("This is a multi-part MIME message\r\n") +
                           " epi=" + exactHex("the end\r\n") + "\n1 multipart/related pre=- epi=-\n" +
                           "2 multipart/alternative pre=" + exactHex("note\r\n") + " epi=" + exactHex("inner end\r\n");
    for (Leaf const& c : alternativeLeaves) expected += "\n3 " + mediaType(leaf(c)) + " " + exactHex(c.content);
    expected += "\n2 image/png " + exactHex(image);
    for (Leaf const& c : mixedLeaves) expected += "\n1 " + mediaType(leaf(c)) + " " + exactHex(c.content);

    std::string const written = MimeTest::written(message, Capabilities::standard());
    EXPECT_EQ(FilterTest::python(pythonExact, written), expected) << written;
}

} // namespace
