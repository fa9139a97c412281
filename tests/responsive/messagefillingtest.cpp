// The filling of a message from its document (subject, text, extra header
// fields, addresses, keys), through both conversions that compose a
// message: the message build (MIME, as the daemon runs it) and a prepared
// document (Result, through Document::mime). A step that fails under force
// is left out and reported, and every other step still goes in: the
// finished text, read by Python's email package, keeps its envelope, its
// custom field and its text version, and its signature verifies with
// dkimpy. Without force the first problem is the failure's own.

#include "htmlcreation.h"
#include "json/value.h"
#include "mail/message.h"
#include "mime/dkimpy.h"
#include "responsive/document.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::MIME;
using ResponsiveTest::read;
using ResponsiveTest::TestResources;

namespace {

using Problems = std::vector<std::string>;

unsigned const lenient = Quillmere::Responsive::OutputFlags::lenient;

// A "dkim" entry with the test key; `domain` and `selector` are JSON string
// texts, written out here so that a NUL reaches the document as the escape
// its author would write.
std::string key(std::string const& domain, std::string const& selector)
{
    return R"({"domain":)" + domain + R"(,"selector":)" + selector + R"(,"key":)" +
           Value(DkimTest::fixture("mail/rsa1024.pem")).json() + "}";
}

// A document with a text block, the envelope, the text version, the custom
// field X-Campaign and then the members `headers` (each preceded by a
// comma), and a key that signs (s1 of example.org) followed by the entries
// `keys` (each preceded by a comma).
std::string documentText(std::string const& subject, std::string const& keys, std::string const& headers)
{
    return R"({"subject":)" + subject + R"(,"text":"Hi {$name}",)" +
           R"("from":{"name":"Sender","address":"sender@example.org"},"to":["{$email}"],)" +
           R"("headers":{"X-Campaign":"spring")" + headers + R"(},"dkim":[)" + key(R"("example.org")", R"("s1")") +
           keys + R"(],"content":{"blocks":[{"type":"text","content":"Dear {$name}"}]}})";
}

// The recipient; "line" holds a line break that would start a field.
std::string const recipient = R"({"name":"Ann","email":"ann@example.net","line":"a\r\nX-Injected: yes"})";

// A finished message and the problems of its build.
struct Composed {
    std::string text; // the signed MIME text
    Problems problems;
};

// Through the message build, as the daemon runs it.
Composed built(Document const& document, unsigned flags)
{
    TestResources resources;
    std::optional<Errors> found;
    MIME message(&resources, document, flags, [&found](MIME*, Errors const& problems) { found = problems; });
    if (!found) {
        ADD_FAILURE() << "the build did not complete";
        return {};
    }
    return {message.written(), found->messages};
}

// Through a prepared document.
Composed prepared(Document const& document, unsigned flags)
{
    TestResources resources;
    std::shared_ptr<Quillmere::Mail::Message> message;
    std::optional<std::list<std::string>> found;
    document.mime(
        &resources,
        [&](std::shared_ptr<Quillmere::Mail::Message> const& result, std::list<std::string> const& problems) {
            message = result;
            found = problems;
        },
        flags);
    if (!found || !message) {
        ADD_FAILURE() << "the conversion did not complete";
        return {};
    }
    return {message->written(), Problems(found->begin(), found->end())};
}

} // namespace

TEST(MessageFilling, AFailingStepUnderForceLeavesOutOnlyItself)
{
    struct Case {
        char const* label;
        std::string document;
        Problems problems; // of the build, in the order of the steps
        std::string subject; // as Python reads it ("None" when left out)
    };
    std::string const notAFold = "header field value holds a line break that is not a fold: Subject";
    std::string const name = R"("Hello {$name}")";
    std::string const badKey = "," + key(R"("example.org")", R"("s2\r\nX")");
    std::string const badField = R"(,"X-Injected":"{$line}")";
    std::string const fieldProblem = R"(Header: the value of "X-Injected" holds a line break or NUL byte)";
    Case const cases[] = {
        {"subject with CR LF", documentText(R"("a\r\nX-Injected: yes")", "", ""), {notAFold}, "None"},
        {"subject with CR LF from data", documentText(R"("Hello {$line}")", "", ""), {notAFold}, "None"},
        {"selector with CR LF", documentText(name, badKey, ""), {"Wrong DKIM key"}, "Hello Ann"},
        {"domain with LF", documentText(name, "," + key(R"("example.org\nX")", R"("s2")"), ""), {"Wrong DKIM key"},
         "Hello Ann"},
        {"selector with NUL", documentText(name, "," + key(R"("example.org")", R"("s2\u0000x")"), ""),
         {"Wrong DKIM key"}, "Hello Ann"},
        {"custom field with CR LF from data", documentText(name, "", badField), {fieldProblem}, "Hello Ann"},
        {"all of them", documentText(R"("Hello {$line}")", badKey, badField),
         {notAFold, fieldProblem, "Wrong DKIM key"}, "None"},
    };
    using Compose = Composed (*)(Document const&, unsigned);
    std::pair<char const*, Compose> const paths[] = {{"MIME", &built}, {"Result", &prepared}};

    std::vector<std::string> texts;
    std::vector<std::string> labels;
    for (Case const& test : cases) {
        Document const document = read(test.document, recipient);
        for (auto const& [path, compose] : paths) {
            std::string const label = std::string(test.label) + " (" + path + ")";
            Composed const forced = compose(document, lenient);
            EXPECT_EQ(forced.problems, test.problems) << label;
            texts.push_back(forced.text);
            labels.push_back(label);
            // Without force the first of them comes first: the request
            // fails with it.
            Composed const strict = compose(document, 0);
            ASSERT_FALSE(strict.problems.empty()) << label;
            EXPECT_EQ(strict.problems.front(), test.problems.front()) << label;
        }
    }

    // Whatever failed, the rest is there: the envelope, the custom field,
    // no injected field, both versions, and the one signature, which
    // verifies.
    std::string const record = std::string(Value(DkimTest::keyRecord("mail/rsa1024.pub.pem")).json());
    auto const answers = DkimTest::dkimpy("records['s1._domainkey.example.org.'] = " + record + "\n" + R"(
import email
from email import policy
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    body = m.get_body(preferencelist=('plain',))
    out = [repr(m.defects), str(m['Subject']), str(m['To']), str(m['From']), str(m['X-Campaign']),
           str(m.get_all('X-Injected')), ' '.join(part.get_content_type() for part in m.walk()),
           body.get_content().strip() if body else 'None', str(len(m.get_all('DKIM-Signature') or [])),
           str(dkim.DKIM(data).verify(dnsfunc=lookup))]
    return '\n'.join(out).encode()
)",
                                          texts);
    ASSERT_EQ(answers.size(), texts.size());
    for (size_t index = 0; index < answers.size(); ++index) {
        EXPECT_EQ(answers[index], "[]\n" + cases[index / 2].subject +
                                      "\nann@example.net\nSender <sender@example.org>\nspring\nNone\n"
                                      "multipart/alternative text/plain text/html\nHi Ann\n1\nTrue")
            << labels[index] << "\n"
            << texts[index].substr(0, texts[index].find("\r\n\r\n"));
    }
}
