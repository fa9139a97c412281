// Our address writing and reading checked against Python's email package:
// Python's RFC 2047 reader (email.header, which joins adjacent encoded words
// as the RFC says) and its address splitter read what we fold, and we read
// a field that Python's own writer folded (recorded once).

#include "helpers.h"

#include "filter/python.h"

#include "mime/mailbox.h"
#include "mime/mailboxes.h"
#include "mime/targets.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Quillmere::Mime;

namespace {

// Each member is written as a mailbox, the texts are joined into one list, and that list is parsed
// and folded before Python sees it. A mismatch can therefore come from writing, parsing or
// folding; the failure message shows the folded field.
TEST(AddressCrossCheck, PythonReadsWhatWeFold)
{
    std::string const yamada = "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E";
    struct Member {
        std::string name;
        std::string address;
        // The expected values differ from the input in two members only: the domain of Jane's
        // address comes back in its xn-- form, and the tab, blanks and line break inside Ann's
        // name come back as one blank.
        std::string expectedName;
        std::string expectedAddress;
    };
    // The fourth name is 4 * 13 + 3 = 55 bytes of UTF-8, which is 76 characters in base64. RFC
    // 2047 allows 75 for a whole encoded word, so this name needs several, and the blanks between
    // its parts must survive the joins.
    std::vector<Member> const members = {
        {"J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC" "denscheidt", "joerg@example.org",
         "J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC" "denscheidt", "joerg@example.org"},
        {"Doe, Jane", "jane@b\xC3\xBC" "cher.example", "Doe, Jane", "jane@xn--bcher-kva.example"},
        {"a \"quoted\" \\ name", "q@example.org", "a \"quoted\" \\ name", "q@example.org"},
        {yamada + " " + yamada + " " + yamada + " " + yamada, "taro@example.org",
         yamada + " " + yamada + " " + yamada + " " + yamada, "taro@example.org"},
        {"A very long plain name that goes on and on well past one line of text", "long@example.org",
         "A very long plain name that goes on and on well past one line of text", "long@example.org"},
        {"J. R. R. Tolkien", "jrr@example.org", "J. R. R. Tolkien", "jrr@example.org"},
        {"Ann\t \r\n Example", "ann@example.org", "Ann Example", "ann@example.org"},
        {"", "bare@example.org", "", "bare@example.org"},
    };
    std::string text;
    for (Member const& member : members) {
        if (!text.empty()) text += ", ";
        Mailbox const mailbox(member.name.data(), member.name.size(), member.address.data(), member.address.size());
        text += MimeTest::written(mailbox, Capabilities::utf8());
    }
    Mailboxes const list(text.data(), text.size(), true);
    // Standard capabilities here, unlike the raw UTF-8 above: the script decodes the field as
    // ASCII and would fail on any other byte.
    std::string const field = MimeTest::folded(list, Capabilities::standard(), "To: ") + "\r\n";

    // Addresses are split before names are decoded, so a comma that appears only after decoding
    // cannot split an entry. Removing just the CRLF keeps the blank that starts each continuation
    // line.
    std::string const script = R"(
from email.utils import getaddresses
from email.header import decode_header, make_header
def convert(data):
    value = data.decode('ascii').split(':', 1)[1].replace('\r\n', '')
    read = ''
    for name, address in getaddresses([value]):
        read += str(make_header(decode_header(name))) + '\t' + address + '\n'
    return read.encode('utf-8')
)";
    // One line per member, in list order; the member without a name gives a line that starts with
    // the tab.
    std::string expected;
    for (Member const& member : members) expected += member.expectedName + "\t" + member.expectedAddress + "\n";
    EXPECT_EQ(FilterTest::python(script, field), expected) << field;
}

TEST(AddressCrossCheck, WeReadWhatPythonFolds)
{
    // Written by Python 3.11: msg['To'] = [Address(...), Group(...), ...]
    // under email.policy.SMTP.
    std::string const field =
        "=?utf-8?q?J=C3=B6rg_M=C3=BCller-L=C3=BCdenscheidt?= <joerg@example.org>,\r\n"
        " \"Doe, Jane\" <jane@example.org>, \"a \\\"quoted\\\" \\\\ name\" <q@example.org>,\r\n"
        " Team =?utf-8?q?Gr=C3=BCn?=: Ann <ann@example.org>, bob@example.org;,\r\n"
        " Undisclosed recipients:;, =?utf-8?b?5bGx55SwIOWkqumDjiDlsbHnlLAg5aSq6YOO?=\r\n"
        "  =?utf-8?b?5bGx55SwIOWkqumDjiDlsbHnlLAg5aSq6YOOIOWxseeUsCDlpKrpg44=?=\r\n"
        " <taro@example.org>,\r\n"
        " A very long plain name that goes on and on well past one line of text\r\n"
        " <long@example.org>";
    Targets const targets(field.data(), field.size(), true);
    std::vector<std::string> read;
    for (auto const& target : targets.targets()) {
        // A group puts its name in brackets before its mailboxes, so an empty group still leaves
        // an entry.
        std::string entry = target->group().present() ? "[" + target->name().value() + "]" : "";
        for (auto const& mailbox : target->mailboxes()) {
            entry += " " + mailbox->name().value() + " <" + mailbox->address().utf8() + ">";
        }
        read.push_back(entry);
    }
    // Python's writer cut the second name at a blank and left the blank
    // out; read as RFC 2047 says (and as email.header.decode_header reads
    // it), the two words join without it.
    std::string const yamada = "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E";
    // One string per target, not per mailbox: the two Team members share one.
    std::vector<std::string> const expected = {
        " J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC" "denscheidt <joerg@example.org>",
        " Doe, Jane <jane@example.org>",
        " a \"quoted\" \\ name <q@example.org>",
        "[Team Gr\xC3\xBCn] Ann <ann@example.org>  <bob@example.org>",
        "[Undisclosed recipients]",
        " " + yamada + " " + yamada + yamada + " " + yamada + " " + yamada + " <taro@example.org>",
        " A very long plain name that goes on and on well past one line of text <long@example.org>",
    };
    EXPECT_EQ(read, expected);
}

} // namespace
