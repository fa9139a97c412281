// Header blocks we write, read back by Python's email package (policy
// default) as an independent reader; and parameters that Python's own
// writer folded (recorded once), read by us.

#include "helpers.h"

#include "filter/python.h"

#include "mime/contentdisposition.h"
#include "mime/contenttype.h"
#include "mime/header.h"
#include "mime/mailbox.h"
#include "mime/params.h"

#include "filter/mimeheaderdecode.h"
#include "filter/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillmere::Mime;

namespace {

std::string const fileName = "Pr\xC3\xBC" "fbericht \xC3\xBC" "ber die Qualit\xC3\xA4tssicherung im zweiten "
                             "Quartal \xE2\x80\x93 endg\xC3\xBCltige Fassung.pdf";

TEST(HeaderCrossCheck, PythonReadsTheSevenBitHeaderWeWrite)
{
    Params disposition;
    disposition.set("filename", fileName);
    disposition.set("title", "two  blanks, and a comma");
    std::string const dispositionText = "attachment" + MimeTest::written(disposition, Capabilities::standard());

    Header header;
    header.set("Subject", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 ein sehr langer Betreff, der "
                          "\xC3\xBC" "ber eine Zeile hinausgeht");
    header.append("To", "J\xC3\xB6rg M\xC3\xBCller <joerg@example.org>, \"Doe, Jane\" <jane@example.org>, "
                        "\"a  b\"@example.org");
    header.set("Content-Disposition", dispositionText.c_str());
    std::string const message = MimeTest::written(header, Capabilities::standard()) + "body\r\n";
    for (char c : message) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << message;
    for (std::string const& line : MimeTest::lines(message)) EXPECT_LE(line.size(), 998u);

    std::string const script = R"(
import email
from email import policy
def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    read = [str(message['Subject'])]
    for address in message['To'].addresses:
        read.append(address.display_name + '|' + address.addr_spec)
    read.append(message.get_filename())
    read.append(message.get_param('title', header='content-disposition'))
    return '\n'.join(read).encode('utf-8')
)";
    std::string const expected = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 ein sehr langer Betreff, der "
                                 "\xC3\xBC" "ber eine Zeile hinausgeht\n"
                                 "J\xC3\xB6rg M\xC3\xBCller|joerg@example.org\n"
                                 "Doe, Jane|jane@example.org\n"
                                 "|\"a  b\"@example.org\n" +
                                 fileName + "\n" + "two  blanks, and a comma";
    EXPECT_EQ(FilterTest::python(script, message), expected) << message;
}

TEST(HeaderCrossCheck, PythonFindsUtf8WhereWeDeclareIt)
{
    // Latin-1 bytes in every kind of field we write from a caller's text.
    // Python decodes each field's encoded words strictly in the character
    // set they name, and its header parser reports parameters and display
    // names that are not in theirs as defects.
    ContentDisposition disposition("attachment", 10);
    disposition.params().set("filename", "caf\xE9\r.pdf");

    Header header;
    header.set("Subject", "caf\xE9 cr\xE8me");
    header.append("X-Extra", "na\xEFve");
    header.append("Comments", "M\xFCller");
    header.set("From", "Ren\xE9 <rene@example.org>");
    header.set(disposition);
    std::vector<std::string> const messages = {MimeTest::written(header, Capabilities::standard()) + "body\r\n",
                                               MimeTest::written(header, Capabilities::utf8()) + "body\r\n"};

    std::string const script = R"(
import email
from email import policy
from email.header import decode_header
def convert(data):
    try:
        data.decode('utf-8')
    except UnicodeDecodeError as error:
        return ('not UTF-8: ' + str(error)).encode('utf-8')
    message = email.message_from_bytes(data, policy=policy.default)
    raw = dict(message.raw_items())
    read = []
    for name in ('Subject', 'X-Extra', 'Comments', 'From'):
        text = ''
        for chunk, charset in decode_header(raw[name]):
            if isinstance(chunk, str):
                # No encoded word: the raw bytes, which must be UTF-8.
                text += chunk.encode('utf-8', 'surrogateescape').decode('utf-8')
            else:
                try:
                    text += chunk.decode(charset or 'ascii')
                except UnicodeDecodeError:
                    text += '<not %s>' % charset
        read.append(name + ': ' + text)
    read.append('filename: ' + message.get_filename())
    for name in ('From', 'Content-Disposition'):
        read += [name + ': ' + type(defect).__name__ for defect in message[name].defects]
    return '\n'.join(read).encode('utf-8')
)";
    std::string const fffd = "\xEF\xBF\xBD";
    std::string const expected = "Subject: caf" + fffd + " cr" + fffd + "me\n"
                                 "X-Extra: na" + fffd + "ve\n"
                                 "Comments: M" + fffd + "ller\n"
                                 "From: Ren" + fffd + " <rene@example.org>\n"
                                 "filename: caf" + fffd + " .pdf";
    std::vector<std::string> const answers = FilterTest::python(script, messages);
    ASSERT_EQ(answers.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(answers[i], expected) << messages[i];
}

// Text from data shaped like an encoded word ("=?" ... "?="), written into
// every kind of field that the service writes from data: each reader must
// show it as the data gave it, not decode it. Python's default policy
// decodes encoded words inside quoted display names and file names and in
// the middle of a word of unstructured text; its compat32 reader
// (email.header.decode_header) finds them anywhere, blanks inside
// included.
TEST(HeaderCrossCheck, EncodedWordLookAlikesReadBackAsWritten)
{
    std::vector<std::string> const values = {
        "=?utf-8?q?Ann=0D=0AX-Injected-EW:_1?=",
        "=?utf-8?b?QW5u?=",
        "a =?utf-8?q?b?= c",
        "x=?utf-8?q?b?=y",
        "=?utf-8?q?a b?=",
        "=?utf-8?q?a",
        "\"=?utf-8?q?quoted?=\"",
        "=?x?q?y?==?x?q?z?=",
        "=?" "?q?" "?=",
        "=?iso-8859-1?q?K=F6ln?= und K\xC3\xB6ln",
        "=?utf-8?q?" + std::string(90, 'a') + "?= and a long tail of words after the shape, past one line",
    };

    // As the service writes them: the subject and extra fields from the
    // data's text; a mailbox from a name and an address, written and set by
    // name; the file name of an attachment as its two parameters.
    std::vector<std::string> messages;
    for (std::string const& value : values) {
        Header header;
        header.setText("Subject", value.c_str());
        header.appendText("X-Note", value.c_str());
        header.appendText("Comments", value.c_str());
        std::string const address = "shop@example.org";
        Mailbox const mailbox(value.data(), value.size(), address.data(), address.size());
        header.set("From", MimeTest::written(mailbox, Capabilities::standard()).c_str());
        header.append("To", MimeTest::written(mailbox, Capabilities::utf8()).c_str());
        ContentType type("application/octet-stream", 24, true);
        type.params().set("name", value);
        header.set(type);
        ContentDisposition disposition("attachment", 10);
        disposition.params().set("filename", value + ".txt");
        header.set(disposition);
        for (Capabilities const* caps : {&Capabilities::standard(), &Capabilities::utf8()}) {
            messages.push_back(MimeTest::written(header, *caps) + "body\r\n");
        }

        // Our own readers agree.
        SCOPED_TRACE(value);
        std::string subject;
        {
            Quillmere::Filter::String sink(&subject);
            Quillmere::Filter::MimeHeaderDecode decoder(&sink, "utf-8");
            Value const& stored = header.get("Subject");
            decoder.append(stored.data(), stored.size(), true);
            decoder.flush();
        }
        EXPECT_EQ(subject, value);
        Value const& from = header.get("From");
        EXPECT_EQ(Mailbox(from.data(), from.size(), true).name().value(), value);
        Value const& stored = header.get("Content-Disposition");
        EXPECT_EQ(ContentDisposition(stored.data(), stored.size()).params().get("filename"), value + ".txt");
    }

    std::string const script = R"(
import email
from email import policy
from email.header import decode_header
from email.utils import collapse_rfc2231_value, getaddresses
def words(raw):
    text = ''
    for chunk, charset in decode_header(raw):
        if isinstance(chunk, str):
            text += chunk
            continue
        try:
            text += chunk.decode(charset or 'ascii', 'replace')
        except LookupError:
            text += '<decoded as %s: %r>' % (charset, chunk)
    return text
def convert(data):
    read = []
    try:
        message = email.message_from_bytes(data, policy=policy.default)
        for name in ('Subject', 'X-Note', 'Comments'):
            read.append(str(message[name]))
        # This reader keeps a blank between adjacent encoded words of a
        # display name, which RFC 2047 drops (compat32 drops it): blanks
        # are not compared here.
        for name in ('From', 'To'):
            read.append(message[name].addresses[0].display_name.replace(' ', ''))
        read.append(message['Content-Type'].params['name'])
        read.append(message.get_filename())
    except Exception as error:
        read.append('default policy: ' + repr(error))
    message = email.message_from_bytes(data, policy=policy.compat32)
    for name in ('Subject', 'X-Note', 'Comments'):
        read.append(words(message[name]))
    for name in ('From', 'To'):
        read.append(words(getaddresses([message[name]])[0][0]))
    read.append(collapse_rfc2231_value(message.get_param('name')))
    read.append(message.get_filename())
    return '\n'.join(read).encode('utf-8')
)";
    std::vector<std::string> const answers = FilterTest::python(script, messages);
    ASSERT_EQ(answers.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        std::string const& value = values[i / 2];
        std::string unblanked = value;
        std::erase(unblanked, ' ');
        std::string expected;
        for (int reader = 0; reader < 2; ++reader) {
            std::string const& name = reader == 0 ? unblanked : value;
            if (reader > 0) expected += "\n";
            expected += value + "\n" + value + "\n" + value + "\n" + name + "\n" + name + "\n" + value + "\n" +
                        value + ".txt";
        }
        EXPECT_EQ(answers[i], expected) << messages[i];
    }
}

// File names of RFC 2045 token characters, alone, first, inside and last,
// as the service writes an attachment's two names: Python reads each back
// whole and without a defect, with its default policy and with compat32.
// Bare, "*" and "'" are read as RFC 2231 markers ("a*b" as "a", "'x" as no
// name at all); every other token character stands bare.
TEST(HeaderCrossCheck, PythonReadsFileNamesOfEveryTokenCharacter)
{
    std::vector<std::string> values;
    for (char c : std::string("!#$%&'*+-.^_`{|}~")) {
        std::string const one(1, c);
        for (std::string const& value : {one, one + "a", "a" + one, "a" + one + "b"}) values.push_back(value);
    }
    // Shaped like RFC 2231's own syntax; and long enough to be split.
    for (std::string const& value : {std::string("*0"), std::string("utf-8''a%41"), std::string("x*0*"),
                                     std::string(90, 'x') + "'s*.txt"}) {
        values.push_back(value);
    }

    std::vector<std::string> messages;
    for (std::string const& value : values) {
        Header header;
        ContentType type("application/octet-stream", 24, true);
        type.params().set("name", value);
        header.set(type);
        ContentDisposition disposition("attachment", 10);
        disposition.params().set("filename", value);
        header.set(disposition);
        messages.push_back(MimeTest::written(header, Capabilities::standard()) + "body\r\n");

        // Our own reader agrees.
        Value const& stored = header.get("Content-Disposition");
        EXPECT_EQ(ContentDisposition(stored.data(), stored.size()).params().get("filename"), value) << messages.back();
    }

    std::string const script = R"(
import email
from email import policy
def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    read = [message['Content-Type'].params.get('name'), message.get_filename()]
    for name in ('Content-Type', 'Content-Disposition'):
        read += [type(defect).__name__ for defect in message[name].defects]
    message = email.message_from_bytes(data, policy=policy.compat32)
    read += [message.get_param('name'), message.get_filename()]
    return '\n'.join(str(text) for text in read).encode('utf-8')
)";
    std::vector<std::string> const answers = FilterTest::python(script, messages);
    ASSERT_EQ(answers.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        std::string const& value = values[i];
        EXPECT_EQ(answers[i], value + "\n" + value + "\n" + value + "\n" + value) << messages[i];
    }
}

TEST(HeaderCrossCheck, WeReadParametersPythonFolds)
{
    // Written by Python 3.11 (EmailMessage.add_attachment under
    // email.policy.SMTP): RFC 2231 continuations with upper-case escapes.
    std::string const field = "attachment;\r\n"
                              " filename*0*=utf-8''Pr%C3%BCfbericht%20%C3%BCber%20die%20Qualit%C3%A4tssicher;\r\n"
                              " filename*1*=ung%20im%20zweiten%20Quartal%20%E2%80%93%20endg%C3%BCltige%20Fas;\r\n"
                              " filename*2*=sung.pdf";
    size_t const start = field.find(';');
    Params const params(field.data() + start, field.size() - start, true);
    EXPECT_EQ(params.get("filename"), fileName);
}

} // namespace
