// Composed messages read by Python's email package, an independent reader:
// the tree of parts, the decoded payloads and the HTML's reference to the
// embedded image.

#include "helpers.h"

#include "filter/memory.h"
#include "filter/python.h"
#include "mail/message.h"
#include "mime/contentid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Mime::ContentID;

namespace {

// Answers one line per entity, depth-first: depth, media type, and for a
// single part its Content-ID, the hex of its decoded payload and the
// sources of the HTML's img elements.
char const script[] = R"(
import email
from email import policy
from html.parser import HTMLParser

class Images(HTMLParser):
    def __init__(self):
        super().__init__()
        self.sources = []
    def handle_starttag(self, tag, attrs):
        if tag == 'img':
            self.sources.append(dict(attrs).get('src') or '')

def describe(part, depth, out):
    line = '%d %s' % (depth, part.get_content_type())
    if part.is_multipart():
        out.append(line)
        for child in part.get_payload():
            describe(child, depth + 1, out)
        return
    data = part.get_payload(decode=True) or b''
    line += ' id=' + (part.get('Content-ID') or '-') + ' ' + data.hex()
    if part.get_content_type() == 'text/html':
        images = Images()
        images.feed(data.decode(part.get_content_charset() or 'utf-8'))
        line += ' img=' + ','.join(images.sources)
    out.append(line)

def convert(data):
    out = []
    message = email.message_from_bytes(data, policy=policy.default)
    if message.defects:
        out.append('defects ' + repr(message.defects))
    describe(message, 0, out)
    return '\n'.join(out).encode()
)";

std::string hex(std::string const& text)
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

// The message text as the service writes it: the object under standard()
// into a Memory.
std::string text(Quillmere::Mail::Message& message)
{
    Quillmere::Filter::Memory memory;
    message.object()->encode(Quillmere::Mime::Capabilities::standard(),
                             static_cast<Quillmere::Filter::Result*>(&memory), true);
    return memory.str();
}

} // namespace

TEST(MailCrossCheck, PythonReadsTheComposedLayouts)
{
    // Non-ASCII text, lines longer than a quoted-printable line, a text that
    // ends without a line break, binary items of every byte value.
    std::string plain = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln =?not-a-word?=\r\n";
    for (int i = 0; i < 5; ++i) plain += std::string(90, static_cast<char>('a' + i)) + " \r\n";
    plain += "last line";
    std::string const html = "<html><body><p>Gr\xc3\xbc\xc3\x9f" "e</p><img src=\"logo.png\"></body></html>";
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 700; ++i) png += static_cast<char>(i * 7);
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i);
    ContentID const id(1234);
    std::string const cid = id.cid();
    std::string const idField = id.id();

    // The same texts, each ending with its own line break.
    std::string const plainEnded = plain + "\r\n";
    std::string const htmlEnded = html + "\r\n";

    std::string const textLine = " id=- " + hex(plain);
    std::string const imageLine = "2 image/png id=" + idField + " " + hex(png);
    struct Case {
        char const* label;
        std::string steps;
        std::vector<std::string> lines; // the HTML's line is checked apart
    };
    std::vector<Case> const cases = {
        {"full", "thea",
         {"0 multipart/mixed", "1 multipart/related", "2 multipart/alternative", "3 text/plain" + textLine,
          "3 text/html", imageLine, "1 application/pdf id=- " + hex(pdf)}},
        {"attachment first", "ath",
         {"0 multipart/mixed", "1 multipart/alternative", "2 text/plain" + textLine, "2 text/html",
          "1 application/pdf id=- " + hex(pdf)}},
        // Without items the HTML goes out as it came in.
        {"html only", "h", {"0 text/html id=- " + hex(html)}},
        {"html with image", "eh", {"0 multipart/related", "1 text/html", "1 image/png id=" + idField + " " + hex(png)}},
        // The last line break of each text is the text's own: the CR LF
        // before the delimiter after it is another one.
        {"texts ending with a line break", "THa",
         {"0 multipart/mixed", "1 multipart/alternative", "2 text/plain id=- " + hex(plainEnded),
          "2 text/html id=- " + hex(htmlEnded), "1 application/pdf id=- " + hex(pdf)}},
        // The same picture embedded again and again is one part.
        {"one part per picture", "eheae",
         {"0 multipart/mixed", "1 multipart/related", "2 text/html", imageLine, "1 application/pdf id=- " + hex(pdf)}},
    };
    std::vector<std::string> inputs;
    for (auto const& c : cases) {
        MailTest::Message message;
        for (char step : c.steps) {
            switch (step) {
            case 't': message.text(plain.data(), plain.size(), false); break;
            case 'h': message.html(html.data(), html.size(), false); break;
            case 'T': message.text(plainEnded.data(), plainEnded.size(), false); break;
            case 'H': message.html(htmlEnded.data(), htmlEnded.size(), false); break;
            case 'e': message.embed(id, "logo.png", png.data(), png.size(), "image/png"); break;
            case 'a': message.attach("report.pdf", pdf.data(), pdf.size(), "application/pdf"); break;
            }
        }
        inputs.push_back(text(message));
    }
    std::vector<std::string> const answers = FilterTest::python(script, inputs);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        std::vector<std::string> lines;
        for (size_t start = 0; start <= answers[i].size();) {
            size_t end = answers[i].find('\n', start);
            if (end == std::string::npos) end = answers[i].size();
            lines.push_back(answers[i].substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), c.lines.size()) << c.label << ":\n" << answers[i];
        for (size_t j = 0; j < lines.size(); ++j) {
            if (lines[j].find(" text/html") != std::string::npos) {
                EXPECT_EQ(lines[j].compare(0, c.lines[j].size(), c.lines[j]), 0) << c.label << ": " << lines[j];
                // Pointed at the item, without angle brackets, when there is one.
                std::string const images = " img=" + (c.steps.find('e') != std::string::npos ? cid : "logo.png");
                EXPECT_TRUE(lines[j].size() > images.size() &&
                            lines[j].compare(lines[j].size() - images.size(), images.size(), images) == 0)
                    << c.label << ": " << lines[j];
            } else {
                EXPECT_EQ(lines[j], c.lines[j]) << c.label;
            }
        }
    }
}

TEST(MailCrossCheck, ReadTextsKeepTheirBytesWhenALevelIsAdded)
{
    // Python reads the texts of a message before and after an attachment
    // is added to it. The whole text of a single-part message moves into a
    // part of the new level: its last line break is its own and must come
    // back. Parts read out of a multipart body keep their bytes as read:
    // the line break before each delimiter stays the delimiter's.
    char const texts[] = R"(
import email
from email import policy

def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    out = [part.get_content_type() + ' ' + part.get_payload(decode=True).hex()
           for part in message.walk() if part.get_content_maintype() == 'text']
    return '\n'.join(out).encode()
)";
    std::string const top = "From: a@example.org\r\nSubject: report\r\nMIME-Version: 1.0\r\n";
    std::string const sources[] = {
        top + "Content-Type: text/plain; charset=utf-8\r\n\r\nHallo,\r\nanbei der Bericht.\r\n",
        top + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
              "--alt\r\nContent-Type: text/plain\r\n\r\nHallo,\r\n\r\n"
              "--alt\r\nContent-Type: text/html\r\n\r\n<p>Hallo</p>\r\n--alt--\r\n",
    };
    std::string const pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::string> inputs;
    for (std::string const& source : sources) {
        Quillmere::Mime::Object object(source.data(), source.size());
        Quillmere::Mail::Message message(&object);
        message.process(&object);
        message.attach("report.pdf", pdf.data(), pdf.size(), "application/pdf");
        inputs.push_back(source);
        inputs.push_back(text(message));
    }
    std::vector<std::string> const answers = FilterTest::python(texts, inputs);
    ASSERT_EQ(answers.size(), inputs.size());
    EXPECT_EQ(answers[0], "text/plain " + hex("Hallo,\r\nanbei der Bericht.\r\n"));
    EXPECT_EQ(answers[2], "text/plain " + hex("Hallo,\r\n") + "\ntext/html " + hex("<p>Hallo</p>"));
    for (size_t i = 0; i < inputs.size(); i += 2) {
        EXPECT_EQ(answers[i + 1], answers[i]) << inputs[i + 1];
    }
}

TEST(MailCrossCheck, AnAttachmentNameThatIsNotUtf8IsWrittenAsUtf8)
{
    // A file name with Latin-1 bytes and a bare CR, as a document's data may
    // give it: Python reads both parameters that name the file without a
    // defect, each Latin-1 byte as U+FFFD and the CR as a blank.
    char const names[] = R"(
import email
from email import policy

def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    out = []
    for part in message.walk():
        if part.get_content_type() != 'application/pdf':
            continue
        out.append('filename ' + part.get_filename())
        out.append('name ' + part['Content-Type'].params['name'])
        for field in ('Content-Type', 'Content-Disposition'):
            out += [field + ' ' + type(defect).__name__ for defect in part[field].defects]
    return '\n'.join(out).encode('utf-8')
)";
    std::string const pdf = "%PDF-1.4\n";
    MailTest::Message message;
    message.text("Anbei.", 6, false);
    message.attach("Pr\xFC" "fbericht\r.pdf", pdf.data(), pdf.size(), "application/pdf");
    std::string const name = "Pr\xEF\xBF\xBD" "fbericht .pdf";
    EXPECT_EQ(FilterTest::python(names, text(message)), "filename " + name + "\nname " + name);
}

TEST(MailCrossCheck, AttachmentNamesShapedLikeEncodedWordsReadBackAsWritten)
{
    // File names from data that hold "=?" ... "?=": Python's default
    // policy decodes an encoded word inside a quoted or bare parameter
    // value; neither reader may show anything but the name as given, in the
    // plain form of an ASCII name and in the RFC 2231 forms (one piece and
    // continuations) alike.
    char const names[] = R"(
import email
from email import policy
from email.utils import collapse_rfc2231_value

def convert(data):
    out = []
    for reader in (policy.default, policy.compat32):
        message = email.message_from_bytes(data, policy=reader)
        for part in message.walk():
            if part.get_content_maintype() == 'multipart' or part.get_content_type() == 'text/plain':
                continue
            out.append(part.get_filename())
            if part.get_content_disposition() == 'attachment':
                out.append(collapse_rfc2231_value(part.get_param('name')))
    return '\n'.join(out).encode('utf-8')
)";
    std::vector<std::string> const files = {
        "=?utf-8?q?Ann=0D=0AX-Injected-EW:_1?=.txt",
        "report =?utf-8?b?QW5u?=.pdf",
        "x=?utf-8?q?a?=.txt",
        "Pr\xC3\xBC" "fung =?iso-8859-1?q?K=F6ln?=.pdf",
        "=?utf-8?q?" + std::string(70, 'a') + "?= " + std::string(40, 'b') + ".txt",
    };
    std::string const bytes = "%PDF-1.4\n";
    std::vector<std::string> inputs;
    for (std::string const& file : files) {
        MailTest::Message message;
        message.text("Anbei.", 6, false);
        message.attach(file.c_str(), bytes.data(), bytes.size(), "application/pdf");
        message.embed(ContentID(77), file.c_str(), bytes.data(), bytes.size(), "image/png");
        inputs.push_back(text(message));
    }
    std::vector<std::string> const answers = FilterTest::python(names, inputs);
    ASSERT_EQ(answers.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string const& file = files[i];
        // Per reader: the embedded item's file name, then the attachment's
        // two names.
        std::string const read = file + "\n" + file + "\n" + file;
        EXPECT_EQ(answers[i], read + "\n" + read) << inputs[i];
    }
}
