// Header blocks we write, read back by Python's email package (policy
// default) as an independent reader; and parameters that Python's own
// writer folded (recorded once), read by us.

#include "helpers.h"

#include "filter/python.h"

#include "mime/contentdisposition.h"
#include "mime/header.h"
#include "mime/params.h"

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
