// The message build of a document: what the message holds after the build
// with and without problems, the order of its keys, when the callback runs,
// the web output, loads over HTTP, and the finished text as Python's email
// package reads it and dkimpy verifies it.

#include "filter/base64encode.h"
#include "filter/python.h"
#include "filter/string.h"
#include "html/node.h"
#include "json/value.h"
#include "localserver.h"
#include "mail/extdkimkey.h"
#include "mime/contentid.h"
#include "mime/dkimpy.h"
#include "mime/object.h"
#include "privatebuild.h"
#include "responsive/document.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/serviceaddresses.h"
#include "socialservices.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::MIME;
using ResponsiveTest::json;
using ResponsiveTest::TestResources;

namespace {

// A document with a text block, the envelope and a subject that use the
// recipient's data, and the members `extra` (JSON members without braces).
std::string documentText(std::string const& extra = std::string())
{
    return R"({"subject":"Hello {$name}","text":"Hi {$name}",)"
           R"("from":{"name":"Sender","address":"sender@example.org"},)"
           R"("to":["{$email}"],)"
           R"("content":{"blocks":[{"type":"text","content":"<p>Dear {$name}</p>"}]})" +
           (extra.empty() ? std::string() : "," + extra) + "}";
}

// The document for the recipient Ann.
Document personalised(std::string const& text)
{
    Document const document(json(text));
    return *document.personalize(json(R"({"name":"Ann","email":"ann@example.net"})"));
}

// A build's outcome.
struct Built {
    std::unique_ptr<MIME> message;
    std::optional<Errors> problems;
    bool inside = false; // the callback ran before the constructor returned
};

// Builds with `resources` and the flags; deferred resources are answered
// after the constructor has returned.
Built build(Document const& document, TestResources& resources, unsigned flags)
{
    Built built;
    bool constructing = true;
    built.message = std::make_unique<MIME>(&resources, document, flags, [&](MIME*, Errors const& problems) {
        built.problems = problems;
        built.inside = constructing;
    });
    constructing = false;
    if (resources.deferred) resources.answer();
    return built;
}

std::string field(MIME& message, char const* name)
{
    auto const& value = message.object()->header().get(name);
    return std::string(value.data(), value.size());
}

bool has(MIME& message, char const* name)
{
    return message.object()->header().contains(name);
}

// A "dkim" entry with the test key under `selector`.
std::string key(std::string const& selector, int priority)
{
    Value entry = json(R"({"domain":"example.org"})");
    entry.set("selector", Value(selector));
    entry.set("priority", Value(priority));
    entry.set("key", Value(DkimTest::fixture("mail/rsa1024.pem")));
    return entry.json();
}

} // namespace

TEST(MimeBuild, ADocumentWithoutLoadsIsBuiltInsideTheConstructor)
{
    TestResources resources;
    Built const built = build(personalised(documentText()), resources, 0);
    ASSERT_TRUE(built.problems);
    EXPECT_TRUE(built.inside);
    EXPECT_TRUE(built.problems->empty()) << built.problems->messages.front();
    MIME& message = *built.message;
    EXPECT_EQ(message.subject(), "Hello Ann");
    EXPECT_EQ(field(message, "Subject"), "Hello Ann");
    EXPECT_EQ(field(message, "To"), "ann@example.net");
    EXPECT_EQ(field(message, "From"), "Sender <sender@example.org>");
    ASSERT_NE(message.sender(), nullptr);
    ASSERT_NE(message.text(), nullptr);
    EXPECT_STREQ(message.text(), "Hi Ann");
    ASSERT_NE(message.html(), nullptr);
    EXPECT_NE(std::string(message.html()).find("Dear Ann"), std::string::npos);
    EXPECT_EQ(std::string(message.html()).rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"", 0), 0u);
}

TEST(MimeBuild, ProblemsStopTheFillingUnlessForced)
{
    // Without force a problem leaves the message empty: no subject, text,
    // HTML or addresses, whichever part of the build met it; with force it
    // has them all, and the problem is still reported. (A failed attachment
    // is no problem under force: the attachment is left out by its own
    // rule; a faulty link rule is one whatever the flags.)
    struct Case {
        char const* label;
        std::string extra;
        unsigned flags;
        std::string problem;
    };
    Case const cases[] = {
        {"failed attachment", R"("attachments":[{"url":"http://127.0.0.1:9/a.pdf","name":"a.pdf"}])", 0,
         "Attachment: Unable to retrieve attachment http://127.0.0.1:9/a.pdf"},
        {"faulty rule", R"("rewrite":{"links":[{"regex":"(open"}]})", 0, "Document: link rule 1: "},
        {"faulty rule, forced", R"("rewrite":{"links":[{"regex":"(open"}]})", 8, "Document: link rule 1: "},
    };
    for (Case const& test : cases) {
        TestResources resources;
        resources.deferred = true;
        Built const built = build(personalised(documentText(test.extra)), resources, test.flags);
        ASSERT_TRUE(built.problems) << test.label;
        ASSERT_EQ(built.problems->messages.size(), 1u) << test.label;
        EXPECT_EQ(built.problems->messages[0].rfind(test.problem, 0), 0u) << built.problems->messages[0];
        MIME& message = *built.message;
        bool const complete = test.flags == 8;
        EXPECT_EQ(has(message, "Subject"), complete) << test.label;
        EXPECT_EQ(has(message, "To"), complete) << test.label;
        EXPECT_EQ(has(message, "From"), complete) << test.label;
        EXPECT_EQ(message.text() != nullptr, complete) << test.label;
        EXPECT_EQ(message.html() != nullptr, complete) << test.label;
        EXPECT_TRUE(message.attachments().empty()) << test.label;
    }
    // The forced build of a failed attachment completes without it.
    TestResources resources;
    Built const forced = build(personalised(documentText(cases[0].extra)), resources, 8);
    ASSERT_TRUE(forced.problems);
    EXPECT_TRUE(forced.problems->empty());
    EXPECT_TRUE(has(*forced.message, "Subject"));
    EXPECT_TRUE(forced.message->attachments().empty());
}

TEST(MimeBuild, HeadersAndAddresses)
{
    TestResources resources;
    Built const built = build(
        personalised(documentText(R"("headers":{"X-Campaign":"for {$name}","X-Empty":null},)"
                                  R"("cc":["cc@example.org"],"bcc":["hidden@example.org"],"replyTo":"r@example.org")")),
        resources, 0);
    ASSERT_TRUE(built.problems);
    EXPECT_TRUE(built.problems->empty()) << built.problems->messages.front();
    MIME& message = *built.message;
    EXPECT_EQ(message.object()->header().all("X-Campaign").size(), 1u);
    EXPECT_EQ(field(message, "X-Campaign"), "for Ann");
    EXPECT_FALSE(has(message, "X-Empty"));
    EXPECT_EQ(field(message, "Cc"), "cc@example.org");
    EXPECT_EQ(field(message, "Bcc"), "hidden@example.org");
    EXPECT_EQ(field(message, "Reply-To"), "r@example.org");
}

// A line break from the recipient's data would end a header field and start
// one of the data's making: the build refuses it, and the problem names
// the field, after the text callers have matched so far.
TEST(MimeBuild, ALineBreakFromDataNamesItsField)
{
    struct Case {
        char const* name;
        std::string problem;
    };
    Case const cases[] = {
        {"Ann\r\nBcc: hidden@example.org", "header field value holds a line break that is not a fold: Subject"},
        {"Ann\nBcc: hidden@example.org", "header field value holds a line break that is not a fold: Subject"},
        {"Ann\rBcc: hidden@example.org", "header field value holds a line break that is not a fold: Subject"},
    };
    Document const document(json(documentText()));
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        Value data = json(R"({"email":"ann@example.net"})");
        data.set("name", Value(test.name));
        TestResources resources;
        for (unsigned flags : {0u, 8u}) {
            Built const built = build(*document.personalize(data), resources, flags);
            ASSERT_TRUE(built.problems);
            ASSERT_FALSE(built.problems->empty());
            EXPECT_EQ(built.problems->messages.front(), test.problem);
            EXPECT_FALSE(has(*built.message, "Bcc"));
        }
    }
    // A custom field says so in its own words, naming the field too.
    Value const data = json(R"({"email":"ann@example.net","name":"Ann","note":"a\r\nBcc: hidden@example.org"})");
    TestResources resources;
    Document const withHeader(json(documentText(R"("headers":{"X-Custom":"{$note}"})")));
    Built const custom = build(*withHeader.personalize(data), resources, 0);
    ASSERT_TRUE(custom.problems);
    ASSERT_FALSE(custom.problems->empty());
    EXPECT_EQ(custom.problems->messages.front(), R"(Header: the value of "X-Custom" holds a line break or NUL byte)");
}

TEST(MimeBuild, AFromThatIsNotOneMailboxIsAProblem)
{
    // Without a sender the message would go out without "From" as if all
    // were well.
    TestResources resources;
    std::string text = documentText();
    text.replace(text.find(R"({"name":"Sender","address":"sender@example.org"})"),
                 std::string(R"({"name":"Sender","address":"sender@example.org"})").size(),
                 R"("a@example.org, b@example.org")");
    Built const built = build(personalised(text), resources, 8);
    ASSERT_TRUE(built.problems);
    ASSERT_EQ(built.problems->messages.size(), 1u);
    EXPECT_EQ(built.problems->messages[0].rfind("Address: Unable to write the From address", 0), 0u)
        << built.problems->messages[0];
    EXPECT_FALSE(has(*built.message, "From"));
    EXPECT_EQ(built.message->sender(), nullptr);
    // The rest of the message is there under force.
    EXPECT_TRUE(has(*built.message, "To"));
}

TEST(MimeBuild, KeysInFallingPriorityAndEntriesThatCannotSign)
{
    {
        // Priorities 1, 5, 5: the later 5 first.
        TestResources resources;
        Built const built =
            build(personalised(documentText(R"("dkim":[)" + key("s1", 1) + "," + key("s2", 5) + "," + key("s3", 5) + "]")),
                  resources, 0);
        ASSERT_TRUE(built.problems);
        EXPECT_TRUE(built.problems->empty()) << built.problems->messages.front();
        std::vector<std::string> selectors;
        for (auto const& k : built.message->dkimKeys()) selectors.push_back(k.selector());
        EXPECT_EQ(selectors, (std::vector<std::string>{"s3", "s2", "s1"}));
    }
    // An entry without a usable key: a problem without force, and the keys
    // after it are not added; with force it is left out and still reported,
    // and the others are added.
    std::string const text = documentText(R"("dkim":[)" + key("s1", 1) +
                                          R"(,{"domain":"example.org","selector":"bad","key":"nonsense"},)" +
                                          key("s3", 1) + "]");
    for (unsigned flags : {0u, 8u}) {
        TestResources resources;
        Built const built = build(personalised(text), resources, flags);
        ASSERT_TRUE(built.problems);
        std::vector<std::string> selectors;
        for (auto const& k : built.message->dkimKeys()) selectors.push_back(k.selector());
        if (flags == 0) {
            ASSERT_EQ(built.problems->messages.size(), 1u);
            EXPECT_EQ(built.problems->messages[0].rfind("Wrong DKIM key", 0), 0u) << built.problems->messages[0];
            EXPECT_EQ(selectors, std::vector<std::string>{"s1"});
        } else {
            EXPECT_EQ(built.problems->messages, std::vector<std::string>{"Wrong DKIM key"});
            EXPECT_EQ(selectors, (std::vector<std::string>{"s3", "s1"}));
        }
    }
}

TEST(MimeBuild, EveryMessageSignsWithTheKeyHandleOfItsDocument)
{
    // The key read with the document is the key object every message signs
    // with: no message builds a key handle of its own, which would make the
    // crypto library prepare the key again for every signature.
    Document const document = personalised(documentText(R"("dkim":[)" + key("s1", 1) + "," + key("s2", 5) + "]"));
    std::vector<std::vector<void const*>> handles;
    // Both messages live to the end, so that no handle's memory is reused.
    TestResources resources[2];
    std::vector<Built> messages;
    messages.reserve(2);
    for (TestResources& loads : resources) {
        Built const& built = messages.emplace_back(build(document, loads, 0));
        ASSERT_TRUE(built.problems);
        EXPECT_TRUE(built.problems->empty()) << built.problems->messages.front();
        handles.emplace_back();
        for (auto const& k : built.message->dkimKeys()) handles.back().push_back(k.key());
        EXPECT_NE(field(*built.message, "DKIM-Signature"), "");
    }
    ASSERT_EQ(handles[0].size(), 2u);
    EXPECT_NE(handles[0][0], handles[0][1]);
    EXPECT_EQ(handles[1], handles[0]);
}

TEST(MimeBuild, WebOutputLeavesTheAttachmentsOut)
{
    std::string const text = documentText(R"("attachments":[{"url":"http://x.test/a.txt","name":"a.txt"}],)"
                                          R"("embedded":[{"url":"http://x.test/e.png","id":"<e@x>","name":"e.png"}])");
    for (unsigned flags : {0u, 64u}) {
        TestResources resources;
        resources.serve("http://x.test/a.txt", "attached", "text/plain");
        resources.serve("http://x.test/e.png", ResponsiveTest::png(2, 2), "image/png");
        Built const built = build(personalised(text), resources, flags);
        ASSERT_TRUE(built.problems) << flags;
        EXPECT_TRUE(built.problems->empty()) << built.problems->messages.front();
        bool const web = flags == 64;
        EXPECT_EQ(resources.requested,
                  web ? std::vector<std::string>{"http://x.test/e.png"}
                      : (std::vector<std::string>{"http://x.test/a.txt", "http://x.test/e.png"}))
            << flags;
        EXPECT_EQ(built.message->attachments().size(), web ? 0u : 1u) << flags;
        EXPECT_EQ(built.message->embedded().size(), 1u) << flags;
    }
}

TEST(MimeBuild, DownloadsOverHttp)
{
    // The service's downloader over HTTP from 127.0.0.1, run on a private
    // loop until the build has called back.
    ResponsiveTest::LocalServer server;
    server.serve("/a.txt", "attached text", "text/plain");
    std::string const good = documentText(R"("attachments":[{"url":")" + server.url("/a.txt") + R"(","name":"a.txt"}])");
    ResponsiveTest::PrivateBuild const loaded = ResponsiveTest::buildPrivately(personalised(good), 0);
    ASSERT_TRUE(loaded.problems);
    EXPECT_TRUE(loaded.problems->empty()) << loaded.problems->messages.front();
    EXPECT_EQ(field(*loaded.message, "Subject"), "Hello Ann");
    ASSERT_EQ(loaded.message->attachments().size(), 1u);

    // A failed download is the build's problem: without force the message
    // stays empty; with force the file is left out silently and the rest is
    // complete.
    std::string const bad = documentText(R"("attachments":[{"url":")" + server.url("/missing") + R"(","name":"m"}])");
    std::vector<std::string> const problem = {"Attachment: Unable to retrieve attachment " + server.url("/missing")};
    ResponsiveTest::PrivateBuild const failed = ResponsiveTest::buildPrivately(personalised(bad), 0);
    ASSERT_TRUE(failed.problems);
    EXPECT_EQ(failed.problems->messages, problem);
    EXPECT_FALSE(has(*failed.message, "Subject"));
    EXPECT_EQ(failed.message->text(), nullptr);
    ResponsiveTest::PrivateBuild const forced = ResponsiveTest::buildPrivately(personalised(bad), 8);
    ASSERT_TRUE(forced.problems);
    EXPECT_TRUE(forced.problems->empty()) << forced.problems->messages.front();
    EXPECT_EQ(field(*forced.message, "Subject"), "Hello Ann");
    EXPECT_TRUE(forced.message->attachments().empty());
}

TEST(MimeBuild, ServedCharsetsReachThePartsAndNothingElseDoes)
{
    // Latin-1 text served with its charset, as an attachment and as an
    // embedded item: Python reads the text the server meant. Served types
    // whose parameters try to start a field of their own (a bare CR inside
    // a quoted value, an RFC 2231 value with an encoded CR LF, a ";" inside
    // a quoted charset) give plain text/plain parts and no such field.
    ResponsiveTest::LocalServer server;
    std::string const latin1 = "Gr\xfc\xdf"
                               "e";
    server.serve("/latin1.txt", latin1, "text/plain; charset=iso-8859-1");
    server.serve("/embedded.txt", latin1, "Text/Plain; Charset=\"ISO-8859-1\"");
    server.serve("/cr.txt", "cr", "text/plain; charset=\"utf-8\rX-Injected: cr\"");
    server.serve("/crlf.txt", "crlf", "text/plain; charset*=utf-8''utf-8%0D%0AX-Injected:%20crlf");
    server.serve("/semicolon.txt", "semicolon", "text/plain; charset=\"utf-8; name=evil.exe\"");
    std::string attachments;
    for (char const* name : {"latin1", "cr", "crlf", "semicolon"}) {
        attachments += std::string(attachments.empty() ? "" : ",") + R"({"url":")" +
                       server.url(std::string("/") + name + ".txt") + R"(","name":")" + name + R"(.txt"})";
    }
    std::string const text = documentText(R"("attachments":[)" + attachments + R"(],"embedded":[{"url":")" +
                                          server.url("/embedded.txt") + R"(","id":"<e@x>","name":"embedded.txt"}])");
    ResponsiveTest::PrivateBuild const built = ResponsiveTest::buildPrivately(personalised(text), 0);
    ASSERT_TRUE(built.problems);
    ASSERT_TRUE(built.problems->empty()) << built.problems->messages.front();
    MIME& message = *built.message;
    ASSERT_EQ(message.attachments().size(), 4u);
    ASSERT_EQ(message.embedded().size(), 1u);

    std::string const read = FilterTest::python(R"(
import email
from email import policy
def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    out = []
    for part in message.walk():
        if part.defects:
            out.append('defects ' + repr(part.defects))
        for key in part.keys():
            if key.lower() == 'x-injected':
                out.append('injected ' + part[key])
        if part.get_filename():
            out.append('|'.join([part.get_filename(), part.get_content_disposition(), part.get_content_type(),
                                 str(part.get_content_charset()), part.get_content()]))
    return '\n'.join(sorted(out)).encode()
)",
                                                message.written());
    EXPECT_EQ(read, "cr.txt|attachment|text/plain|None|cr\n"
                    "crlf.txt|attachment|text/plain|None|crlf\n"
                    "embedded.txt|inline|text/plain|iso-8859-1|Gr\xc3\xbc\xc3\x9f"
                    "e\n"
                    "latin1.txt|attachment|text/plain|iso-8859-1|Gr\xc3\xbc\xc3\x9f"
                    "e\n"
                    "semicolon.txt|attachment|text/plain|None|semicolon");
}

TEST(MimeBuild, PythonReadsTheMessageAndDkimpyVerifiesIt)
{
    TestResources resources;
    resources.serve("http://x.test/a.txt", "attached", "text/plain");
    resources.serve("http://x.test/e.png", ResponsiveTest::png(2, 2), "image/png");
    Built const built = build(
        personalised(documentText(R"("attachments":[{"url":"http://x.test/a.txt","name":"a.txt"}],)"
                                  R"("embedded":[{"url":"http://x.test/e.png","id":"<e@x>","name":"e.png"}],)"
                                  R"("dkim":[)" +
                                  key("s1", 1) + "," + key("s2", 2) + "]")),
        resources, 0);
    ASSERT_TRUE(built.problems);
    ASSERT_TRUE(built.problems->empty()) << built.problems->messages.front();
    std::string const text = built.message->written();

    std::string const layout = FilterTest::python(R"(
import email
from email import policy
def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    out = [repr(message.defects), message['Subject'], message['To'], message['From']]
    for part in message.walk():
        out.append(part.get_content_type())
    return '\n'.join(out).encode()
)",
                                                  text);
    EXPECT_EQ(layout, "[]\nHello Ann\nann@example.net\nSender <sender@example.org>\n"
                      "multipart/mixed\nmultipart/related\nmultipart/alternative\ntext/plain\ntext/html\n"
                      "image/png\ntext/plain");

    std::string const record = DkimTest::keyRecord("mail/rsa1024.pub.pem");
    std::string const quoted = std::string(Value(record).json());
    auto const verified = DkimTest::dkimpy("records['s1._domainkey.example.org.'] = " + quoted + "\n" +
                                               "records['s2._domainkey.example.org.'] = " + quoted + "\n" + R"(
def convert(data):
    # Both signatures, the newest first.
    checker = dkim.DKIM(data)
    return ' '.join(str(checker.verify(idx=index, dnsfunc=lookup)) for index in range(2)).encode()
)",
                                           {text});
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0], "True True");
}

TEST(MimeBuild, ConditionalCommentsOfAnHtmlBlockChangeOnlyInTheirTrackedLinks)
{
    // An Outlook background opened in one comment and closed in another,
    // with a link on it that the document's rules track, next to a picture
    // that goes into the message. The opening comment must come out as it
    // went in but for the tracked address: repaired by a parser it would
    // close the rectangle early, and lose the "v:" of the VML names.
    std::string const opening = "<!--[if gte mso 9]>\n"
                                "<v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" "
                                "style=\"width:600px;height:300px;\">\n"
                                "<v:fill type=\"tile\" src=\"http://x.test/bg.png\" color=\"#7bceeb\" />\n"
                                "<v:textbox inset=\"0,0,0,0\">\n"
                                "<a href=\"http://a.example/o\">Outlook</a>\n"
                                "<![endif]-->";
    std::string const closing = "<!--[if gte mso 9]></v:textbox></v:rect><![endif]-->";
    std::string const expected = "<!--[if gte mso 9]>\n"
                                 "<v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" "
                                 "style=\"width:600px;height:300px;\">\n"
                                 "<v:fill type=\"tile\" src=\"http://x.test/bg.png\" color=\"#7bceeb\" />\n"
                                 "<v:textbox inset=\"0,0,0,0\">\n"
                                 "<a href=\"http://a.example/o?t=1\">Outlook</a>\n"
                                 "<![endif]-->";
    Value block = json(R"({"type":"html"})");
    block.set("content",
              Value(R"(<p><img src="http://x.test/e.png" alt="E"></p>)" + opening + "<p>Hi</p>" + closing));
    for (uint64_t version : {23u, 28u}) {
        SCOPED_TRACE(version);
        std::string const text = R"({"version":)" + std::to_string(version) +
                                 R"(,"subject":"S","from":{"name":"Sender","address":"sender@example.org"},)"
                                 R"("to":["{$email}"],"rewrite":{"links":[{"contains":"a.example","params":{"t":"1"}}]},)"
                                 R"("content":{"blocks":[)" +
                                 block.json() + "]}}";
        TestResources resources;
        resources.serve("http://x.test/e.png", ResponsiveTest::png(2, 2), "image/png");
        Built const built = build(personalised(text), resources, Quillmere::Responsive::OutputFlags::embed);
        ASSERT_TRUE(built.problems);
        ASSERT_TRUE(built.problems->empty()) << built.problems->messages.front();
        ASSERT_NE(built.message->html(), nullptr);
        std::string const html = built.message->html();
        EXPECT_NE(html.find(expected), std::string::npos) << html;
        EXPECT_NE(html.find(closing), std::string::npos) << html;
        // The picture outside the comments is embedded.
        EXPECT_NE(html.find(" src=\"cid:"), std::string::npos) << html;
        EXPECT_EQ(html.find("http://x.test/e.png"), std::string::npos) << html;
    }
}

TEST(MimeBuild, TheHtmlIsKeptAsWrittenAndReadsBackTheSame)
{
    // Pictures, links and conditional comments, built as the service builds
    // them: the message holds the HTML as the creator wrote it, unparsed;
    // made into a DOM and written back (as the message once did whenever it
    // held pictures) it gives the very same message text, readable or not.
    Value html = json(R"({"type":"html"})");
    html.set("content", Value("<p><a href=\"http://a.example/x?a=1&amp;b=2\">caf\u00e9</a>"
                              "<img src=\"http://x.test/e.png\" alt=\"E\"></p>"
                              "<!--[if mso]><table><tr><td><a href=\"http://a.example/o\">o</a></td></tr></table>"
                              "<![endif]--><p>&nbsp;&rsquo;</p>"));
    std::string blocks;
    for (int i = 0; i < 3; ++i) blocks += R"({"type":"image","src":"http://x.test/p.png"},)";
    std::string text = documentText(R"("embedded":[{"url":"http://x.test/i.png","id":"<i@x>","name":"i.png"}])");
    text.replace(text.find(R"("blocks":[)") + 10, 0, blocks + html.json() + ",");
    for (unsigned flags : {Quillmere::Responsive::OutputFlags::embed,
                           Quillmere::Responsive::OutputFlags::embed | Quillmere::Responsive::OutputFlags::readable}) {
        SCOPED_TRACE(flags);
        TestResources resources;
        resources.serve("http://x.test/p.png", ResponsiveTest::png(4, 4), "image/png");
        resources.serve("http://x.test/e.png", ResponsiveTest::png(2, 2), "image/png");
        resources.serve("http://x.test/i.png", ResponsiveTest::png(3, 3), "image/png");
        Built const built = build(personalised(text), resources, flags);
        ASSERT_TRUE(built.problems);
        ASSERT_TRUE(built.problems->empty()) << built.problems->messages.front();
        ASSERT_EQ(built.message->embedded().size(), 3u);
        EXPECT_EQ(built.message->dom(), nullptr);
        std::string const kept = built.message->written();
        std::string const html = built.message->html();
        EXPECT_NE(html.find("<!--[if mso]>"), std::string::npos) << html;
        EXPECT_NE(html.find("src=\"cid:"), std::string::npos) << html;

        built.message->nodes([](Quillmere::Html::Dom::Node&) { return true; });
        EXPECT_EQ(built.message->written(), kept);
        EXPECT_EQ(built.message->html(), html);
    }
}

TEST(MimeBuild, PicturesAndFilesAreTheLoadedBytesHeldNotCopied)
{
    // An image block's picture, an embedded item and an attachment, each
    // loaded and each from the document: every part is the very bytes that
    // were loaded or read, not a copy. The message holds the loaded files
    // as long as it lives (the loads and the build are long gone when it is
    // written), and the document's bytes too (the document is gone before
    // the message is written); it lets them go when it goes.
    std::string const picture = ResponsiveTest::png(4, 4) + std::string(3000, 'p');
    std::string const item = ResponsiveTest::png(3, 3) + std::string(2000, 'i');
    std::string const file(5000, 'f');
    TestResources resources;
    resources.serve("http://x.test/p.png", picture, "image/png");
    resources.serve("http://x.test/i.png", item, "image/png");
    resources.serve("http://x.test/f.pdf", file, "application/pdf");
    std::string text = documentText(
        R"("embedded":[{"url":"http://x.test/i.png","id":"<i@x>","name":"i.png"},)"
        R"({"data":"cmF3IGl0ZW0=","id":"<r@x>","name":"r.bin"}],)"
        R"("attachments":[{"url":"http://x.test/f.pdf","name":"f.pdf"},{"data":"cmF3IGZpbGU=","name":"r.txt"}])");
    text.replace(text.find(R"("blocks":[)") + 10, 0, R"({"type":"image","src":"http://x.test/p.png"},)");

    Built built = build(personalised(text), resources, Quillmere::Responsive::OutputFlags::embed);
    ASSERT_TRUE(built.problems);
    ASSERT_TRUE(built.problems->empty()) << built.problems->messages.front();
    MIME& message = *built.message;
    ASSERT_EQ(message.embedded().size(), 3u);
    ASSERT_EQ(message.attachments().size(), 2u);
    ASSERT_EQ(resources.delivered.size(), 3u);

    std::vector<Quillmere::Mime::Object const*> parts(message.embedded().begin(), message.embedded().end());
    parts.insert(parts.end(), message.attachments().begin(), message.attachments().end());
    for (Quillmere::Mime::Object const* part : parts) {
        Quillmere::Mime::Body const& body = part->body();
        EXPECT_TRUE(message.keeps(body.data(), body.size()));
        for (std::string const& kept : message.texts()) {
            EXPECT_FALSE(body.data() >= kept.data() && body.data() < kept.data() + kept.size())
                << std::string(body.data(), std::min<size_t>(body.size(), 16));
        }
    }
    for (auto const& delivered : resources.delivered) {
        std::shared_ptr<Quillmere::Responsive::Resource const> const resource = delivered.lock();
        ASSERT_TRUE(resource) << "a loaded file was let go while the message lives";
        EXPECT_EQ(std::count_if(parts.begin(), parts.end(),
                                [&](Quillmere::Mime::Object const* part) {
                                    return part->body().data() == resource->data() &&
                                           part->body().size() == resource->size();
                                }),
                  1)
            << resource->name();
    }

    // The bytes are read where they are when the message is written.
    std::string const mime = message.written();
    for (std::string const& bytes : {picture, item, file, std::string("raw item"), std::string("raw file")}) {
        std::string encoded;
        {
            Quillmere::Filter::String sink(&encoded);
            Quillmere::Filter::Base64Encode base64(&sink);
            base64.append(bytes.data(), bytes.size(), false);
        }
        EXPECT_NE(mime.find(encoded.substr(0, 72)), std::string::npos) << bytes.substr(0, 16);
    }

    built.message.reset();
    for (auto const& delivered : resources.delivered) EXPECT_TRUE(delivered.expired());
}

TEST(MimeBuild, OnePartPerPicture)
{
    // Twelve image blocks over three pictures, an HTML block showing the
    // first picture twice, two follow blocks with the same two icons, all
    // over HTTP from 127.0.0.1; and two embedded items of the document under
    // one Content-ID, and a third under the Content-ID that the image blocks
    // give the second picture. Every Content-ID is one part, the first that
    // came: the blocks' pictures in the order of the blocks, then the
    // items'; the later items with a held Content-ID stay out. Every "cid:"
    // of the HTML names exactly one part.
    ResponsiveTest::LocalServer server;
    std::vector<std::string> pictures;
    std::vector<std::string> addresses;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(ResponsiveTest::png(100 + i, 50) + std::string(20000, static_cast<char>('a' + i)));
        addresses.push_back(server.url("/p" + std::to_string(i) + ".png"));
        server.serve("/p" + std::to_string(i) + ".png", pictures.back(), "image/png");
    }
    std::string const twitter = ResponsiveTest::png(32, 32) + std::string(500, 't');
    std::string const facebook = ResponsiveTest::png(32, 32) + std::string(700, 'f');
    std::string const item = ResponsiveTest::png(8, 8) + std::string(900, 'i');
    std::string const intruder = ResponsiveTest::png(9, 9) + std::string(1100, 'x');
    server.serve("/icons/Rounded/twitter.png", twitter, "image/png");
    server.serve("/icons/Rounded/facebook.png", facebook, "image/png");
    server.serve("/item.png", item, "image/png");
    server.serve("/other.png", intruder, "image/png");
    server.serve("/intruder.png", intruder, "image/png");

    Quillmere::Responsive::ServiceAddresses services = ResponsiveTest::localServices();
    services.icons = server.url("/icons/");
    Quillmere::Responsive::ServiceAddresses::install(services);
    struct Restore {
        ~Restore() { Quillmere::Responsive::ServiceAddresses::install({}); }
    } const restore;

    // The Content-ID of an address, as the document engine makes it.
    auto const id = [](std::string const& address) {
        return Quillmere::Mime::ContentID::of(address);
    };
    std::string blocks;
    for (int i = 0; i < 12; ++i) blocks += R"({"type":"image","src":")" + addresses[i % 3] + R"("},)";
    blocks += R"({"type":"html","content":"<p><img src=\")" + addresses[0] + R"(\"><img src=\")" + addresses[0] +
              R"(\"></p>"},)";
    for (int i = 0; i < 2; ++i) blocks += R"({"type":"follow","platforms":{"twitter":"a","facebook":"b"}},)";
    std::string text = documentText(
        R"("embedded":[{"url":")" + server.url("/item.png") + R"(","id":"<item@example.org>","name":"item.png"},)"
        R"({"url":")" + server.url("/other.png") + R"(","id":"<item@example.org>","name":"other.png"},)"
        R"({"url":")" + server.url("/intruder.png") + R"(","id":")" + id(addresses[1]).id() +
        R"(","name":"intruder.png"}])");
    text.replace(text.find(R"("blocks":[)") + 10, 0, blocks);

    ResponsiveTest::PrivateBuild const built =
        ResponsiveTest::buildPrivately(personalised(text), Quillmere::Responsive::OutputFlags::embed);
    ASSERT_TRUE(built.problems);
    ASSERT_TRUE(built.problems->empty()) << built.problems->messages.front();
    MIME& message = *built.message;
    EXPECT_EQ(message.embedded().size(), 6u);
    // The message copies no picture, neither once nor once a slot: each part
    // is the bytes that were loaded, which the message holds.
    std::vector<std::string const*> const distinct = {&pictures[0], &pictures[1], &pictures[2],
                                                      &twitter,     &facebook,    &item};
    auto const copies = [&message](std::string const& bytes) {
        return std::count(message.texts().begin(), message.texts().end(), bytes);
    };
    for (std::string const* bytes : distinct) EXPECT_EQ(copies(*bytes), 0) << bytes->back();
    EXPECT_EQ(copies(intruder), 0);
    for (Quillmere::Mime::Object const* part : message.embedded()) {
        EXPECT_TRUE(message.keeps(part->body().data(), part->body().size()));
    }
    std::string const mime = message.written();

    std::string const answer = FilterTest::python(R"(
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

def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    out = [repr(message.defects)]
    parts = {}
    html = ''
    for part in message.walk():
        if part.is_multipart():
            continue
        if part['Content-ID']:
            key = str(part['Content-ID']).strip()
            parts[key] = parts.get(key, 0) + 1
            payload = part.get_payload(decode=True)
            out.append('%s %s %d %s' % (part.get_content_type(), key, len(payload), payload[-1:].decode()))
        elif part.get_content_type() == 'text/html':
            html = part.get_content()
    images = Images()
    images.feed(html)
    cids = [source for source in images.sources if source.startswith('cid:')]
    out.append('sources %d' % len(cids))
    for source in sorted(set(cids)):
        out.append('%s %d' % (source, parts.get('<' + source[4:] + '>', 0)))
    return '\n'.join(out).encode()
)",
                                                  mime);
    std::vector<std::string> expected = {"[]"};
    auto const line = [](Quillmere::Mime::ContentID const& id, std::string const& bytes) {
        return "image/png " + id.id() + " " + std::to_string(bytes.size()) + " " + bytes.back();
    };
    for (int i = 0; i < 3; ++i) expected.push_back(line(id(addresses[i]), pictures[i]));
    expected.push_back(line(id(services.icons + "Rounded/twitter.png"), twitter));
    expected.push_back(line(id(services.icons + "Rounded/facebook.png"), facebook));
    expected.push_back(line(Quillmere::Mime::ContentID("<item@example.org>", 18), item));
    // Twelve pictures, two in the HTML block, two icons in each follow block.
    expected.push_back("sources 18");
    std::vector<std::string> cids;
    for (std::string const& address : addresses) cids.push_back(id(address).cid() + " 1");
    for (char const* icon : {"Rounded/twitter.png", "Rounded/facebook.png"}) {
        cids.push_back(id(services.icons + icon).cid() + " 1");
    }
    std::sort(cids.begin(), cids.end());
    expected.insert(expected.end(), cids.begin(), cids.end());
    std::string joined;
    for (std::string const& entry : expected) joined += (joined.empty() ? "" : "\n") + entry;
    EXPECT_EQ(answer, joined);

    // The size of the message: the distinct pictures in base64 (76
    // characters and CR LF a line), the HTML, and room for the rest.
    size_t pictureBytes = 0;
    for (std::string const* bytes : distinct) {
        size_t const encoded = (bytes->size() + 2) / 3 * 4;
        pictureBytes += encoded + (encoded + 75) / 76 * 2;
    }
    size_t const html = std::string(message.html()).size();
    EXPECT_LT(mime.size(), pictureBytes + 2 * html + 16384) << "pictures " << pictureBytes << ", HTML " << html;
}
