// Header blocks we write, read back by Python's email package (policy
// default) as an independent reader; and parameters that Python's own
// writer folded (recorded once), read by us.

#include "helpers.h"

#include "filter/python.h"

#include "mime/header.h"
#include "mime/params.h"

#include <gtest/gtest.h>

#include <string>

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
