// The conversions of a document: its JSON (responsive, personalised,
// modified and raw-HTML documents), the asynchronous HTML, message and MIME
// text, and the blocking forms over real HTTP on 127.0.0.1 (failed
// downloads with and without force, web output, the deny list, expansion,
// keys that cannot sign), with the finished text read by Python's email
// package and its signature verified by dkimpy.

#include "browse/ipaddresses.h"
#include "event/failure.h"
#include "filter/python.h"
#include "htmlcreation.h"
#include "json/value.h"
#include "localserver.h"
#include "mail/message.h"
#include "mime/dkimpy.h"
#include "mime/object.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/element.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/serviceaddresses.h"
#include "responsive/restrictions.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::DocumentImplementation;
using Quillmere::Responsive::Restrictions;
using Quillmere::Responsive::ServiceAddresses;
using ResponsiveTest::json;
using ResponsiveTest::LocalServer;
using ResponsiveTest::read;
using ResponsiveTest::TestResources;

namespace {

using Problems = std::list<std::string>;
using Quillmere::Responsive::OutputFlags::lenient;

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// The text of the exception `convert` throws; "(none)" when it returns.
template <typename Convert>
std::string failure(Convert&& convert)
{
    try {
        convert();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "(none)";
}

// A "dkim" entry with the 1024-bit test key under selector s1.
std::string key()
{
    Value entry = json(R"({"domain":"example.org","selector":"s1"})");
    entry.set("key", Value(DkimTest::fixture("mail/rsa1024.pem")));
    return entry.json();
}

// The envelope and a text block for the recipient Ann, with `blocks` (JSON
// elements, each followed by a comma) first and the members `extra` (each
// followed by a comma).
std::string documentText(std::string const& blocks, std::string const& extra = std::string())
{
    return "{" + extra + R"("subject":"Hello {$name}","text":"Hi {$name}",
        "from":{"name":"Sender","address":"sender@example.org"},"to":["{$email}"],
        "content":{"blocks":[)" +
           blocks + R"({"type":"text","content":"<p>Dear {$name}</p>"}]}})";
}

std::string const recipient = R"({"name":"Ann","email":"ann@example.net"})";

} // namespace

TEST(DocumentJson, TheBlocksAreTheElementList)
{
    std::string const text = R"({"subject":"S","tracking":{"pixel":"http://t.example/p.gif"},
        "content":{"backgroundColor":"#ffffff","blocks":[{"type":"spacer","height":10},{"type":"separator"}]}})";
    Document const document(json(text));
    Value result = document.json();
    EXPECT_TRUE(result.get("content").get("blocks").equals(
        json(R"([{"type":"spacer","height":10},{"type":"separator"}])")))
        << result.json();
    EXPECT_STREQ(result.get("content").get("backgroundColor").c_str(), "#ffffff");
    EXPECT_STREQ(result.get("tracking").get("pixel").c_str(), "http://t.example/p.gif");

    // The result is the caller's: editing it leaves the document as read.
    result.get("content").get("blocks").element(0).set("height", Value(99));
    result.get("tracking").set("pixel", Value("changed"));
    result.set("subject", Value("changed"));
    EXPECT_TRUE(document.implementation()->settings().json().equals(json(text)));
    EXPECT_TRUE(document.json().equals(json(text)));

    // No elements: "blocks" is null.
    Value const empty = Document(json(R"({"content":{"blocks":[]}})")).json();
    EXPECT_TRUE(empty.get("content").contains("blocks"));
    EXPECT_TRUE(empty.get("content").get("blocks").isNull());
}

TEST(DocumentJson, APersonalisedCopyHoldsTheRenderedTexts)
{
    Document const document = read(documentText("", R"("headers":{"X-Campaign":"for {$name}"},"cc":"{$email}",)"),
                                   recipient);
    Value const result = document.json();
    EXPECT_STREQ(result.get("subject").c_str(), "Hello Ann");
    EXPECT_STREQ(result.get("text").c_str(), "Hi Ann");
    EXPECT_STREQ(result.get("headers").get("X-Campaign").c_str(), "for Ann");
    EXPECT_TRUE(contains(result.json(), "ann@example.net")) << result.json();
    EXPECT_FALSE(contains(result.json(), "{$email}")) << result.json();
}

namespace {

// Appends "?moved" to the address of every picture.
class Mover : public Quillmere::Responsive::ImageModifier {
public:
    void replaceImage(Quillmere::Responsive::Image& image) override
    {
        char const* src = image.attribute("src");
        if (src != nullptr) image.attribute("src", (std::string(src) + "?moved").c_str());
    }
};

} // namespace

TEST(DocumentJson, AModifiedCopyHoldsTheChangedPixel)
{
    Document const document(json(R"({"tracking":{"pixel":"http://t.example/p.gif","force":true},
        "content":{"blocks":[]}})"));
    Mover mover;
    Value const result = document.modify(mover)->json();
    EXPECT_TRUE(result.get("tracking").equals(json(R"({"pixel":"http://t.example/p.gif?moved","force":true})")))
        << result.json();
    EXPECT_STREQ(document.json().get("tracking").get("pixel").c_str(), "http://t.example/p.gif");
}

TEST(DocumentJson, ARawHtmlDocumentHoldsItsHtml)
{
    // Read: the content as written; personalised: the prepared HTML.
    std::string const text = R"({"content":"<p>Hi {$name}</p>"})";
    EXPECT_STREQ(Document(json(text)).json().get("content").c_str(), "<p>Hi {$name}</p>");
    std::string const html = read(text, recipient).json().get("content").c_str();
    EXPECT_TRUE(contains(html, "<p>Hi Ann</p>")) << html;
}

TEST(Conversions, AsynchronousFormsAnswerWhenTheLoadsAreDone)
{
    // Flag 64 is left out of the message conversions: the attachment is
    // there all the same.
    std::string const picture = "http://i.example/a.png";
    Document const document = read(documentText(R"({"type":"image","src":")" + picture + R"("},)",
                                                 R"("attachments":[{"url":"http://x.test/a.txt","name":"a.txt"}],)"),
                                   recipient);
    unsigned const flags = Quillmere::Responsive::OutputFlags::webVersion;
    TestResources resources;
    resources.deferred = true;
    resources.serve(picture, ResponsiveTest::png(40, 30), "image/png");
    resources.serve("http://x.test/a.txt", "attached", "text/plain");

    std::vector<std::string> order;
    std::optional<std::string> html;
    std::shared_ptr<Quillmere::Mail::Message> message;
    std::optional<std::string> text;
    document.html(
        &resources,
        [&](std::string&& answer, Problems const& problems) {
            order.push_back("html");
            EXPECT_TRUE(problems.empty()) << problems.front();
            html = std::move(answer);
        },
        flags);
    document.mime(
        &resources,
        [&](std::shared_ptr<Quillmere::Mail::Message> const& answer, Problems const& problems) {
            order.push_back("mime");
            EXPECT_TRUE(problems.empty()) << problems.front();
            message = answer;
        },
        flags);
    document.mimeString(
        &resources,
        [&](std::string&& answer, Problems const& problems) {
            order.push_back("mimeString");
            EXPECT_TRUE(problems.empty()) << problems.front();
            text = std::move(answer);
        },
        flags);
    EXPECT_TRUE(order.empty());
    resources.answer();
    // Each conversion prepared the document for itself; only the HTML,
    // which keeps flag 64, loaded no attachment.
    EXPECT_EQ(resources.requested, (std::vector<std::string>{picture, picture, "http://x.test/a.txt", picture,
                                                             "http://x.test/a.txt"}));
    EXPECT_EQ(order, (std::vector<std::string>{"html", "mime", "mimeString"}));
    ASSERT_TRUE(html && message && text);
    EXPECT_TRUE(contains(*html, R"(width="40")")) << *html;
    EXPECT_EQ(message->attachments().size(), 1u);
    EXPECT_TRUE(contains(*text, "Subject: Hello Ann\r\n")) << text->substr(0, 400);
    EXPECT_TRUE(contains(*text, "a.txt")) << text->substr(0, 400);
}

TEST(Conversions, AnImplementationThatNoSharedPointerHolds)
{
    DocumentImplementation implementation(json(R"({"content":{"blocks":[]}})"));
    TestResources resources;
    auto const text = [](std::string&&, Problems const&) {};
    EXPECT_THROW(implementation.html(&resources, text, 0), std::bad_weak_ptr);
    EXPECT_THROW(implementation.mime(
                     &resources, [](std::shared_ptr<Quillmere::Mail::Message> const&, Problems const&) {}, 0),
                 std::bad_weak_ptr);
    EXPECT_THROW(implementation.mimeString(&resources, text, 0), std::bad_weak_ptr);
    EXPECT_TRUE(resources.requested.empty());
}

TEST(BlockingConversions, HtmlAndAFailedDownload)
{
    // A picture that is not there raises its problem without force; with
    // force the HTML is returned. A picture that is there is measured.
    LocalServer server;
    server.serve("/a.png", ResponsiveTest::png(40, 30), "image/png");
    struct Case {
        char const* path;
        unsigned flags;
        char const* problem; // null: the HTML is returned
    };
    Case const cases[] = {
        {"/a.png", 0, nullptr},
        {"/missing.png", 0, "Image: Invalid image "},
        {"/missing.png", lenient, nullptr},
    };
    for (Case const& test : cases) {
        std::string const address = server.url(test.path);
        Document const document = read(documentText(R"({"type":"image","src":")" + address + R"("},)"), recipient);
        if (test.problem != nullptr) {
            EXPECT_EQ(failure([&] { document.html(Restrictions(), test.flags); }), test.problem + address);
            continue;
        }
        std::string const html = document.html(Restrictions(), test.flags);
        EXPECT_TRUE(contains(html, "Dear Ann")) << html;
        EXPECT_TRUE(contains(html, address)) << html;
        EXPECT_EQ(contains(html, R"(width="40")"), test.flags == 0) << html;
    }
}

TEST(BlockingConversions, MimeWithWebOutputAndTheDenyList)
{
    LocalServer server;
    server.serve("/a.txt", "attached text", "text/plain");
    std::string const address = server.url("/a.txt");
    Document const document =
        read(documentText("", R"("attachments":[{"url":")" + address + R"(","name":"a.txt"}],)"), recipient);

    // Flag 64 builds the message as flags 0 do.
    for (unsigned flags : {0u, Quillmere::Responsive::OutputFlags::webVersion}) {
        std::shared_ptr<Quillmere::Mail::Message> const message = document.mime(Restrictions(), flags);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->attachments().size(), 1u) << flags;
        EXPECT_STREQ(message->text(), "Hi Ann");
    }

    // The private client keeps to the restrictions: the server's address is
    // denied, the download fails.
    Restrictions const denied(Quillmere::Browse::IpAddresses("127.0.0.0/8", 11), Quillmere::Browse::IpAddresses());
    EXPECT_EQ(failure([&] { document.mime(denied, 0); }), "Attachment: Unable to retrieve attachment " + address);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/a.txt", "/a.txt"}));
}

TEST(BlockingConversions, Expand)
{
    LocalServer server;
    server.serve("/part.json", R"([{"type":"spacer"},{"type":"heading","content":"X"}])", "application/json");
    Document const document = read(R"({"content":{"blocks":[{"type":"text","content":"a"},
        {"type":"import","url":")" + server.url("/part.json") + R"("}]}})");
    auto const types = [](Document const& expanded) {
        std::vector<std::string> names;
        expanded.implementation()->traverse(
            [&names](Quillmere::Responsive::Element const& element) { names.emplace_back(element.type()); });
        return names;
    };
    EXPECT_EQ(types(document.expand(Restrictions())), (std::vector<std::string>{"text", "container"}));

    // A download that fails is not checked: the import stays in its place,
    // and the failure goes to the process's failure hook.
    std::vector<std::string> reported;
    auto const previous =
        Quillmere::Event::setFailureHook([&reported](char const* text) { reported.emplace_back(text); });
    Restrictions const denied(Quillmere::Browse::IpAddresses("127.0.0.0/8", 11), Quillmere::Browse::IpAddresses());
    std::vector<std::string> const kept = types(document.expand(denied));
    Quillmere::Event::setFailureHook(previous);
    EXPECT_EQ(kept, (std::vector<std::string>{"text", "import"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(contains(reported[0], "Import: Unable to retrieve json " + server.url("/part.json"))) << reported[0];
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/part.json"});
}

TEST(BlockingConversions, AKeyThatCannotSignRaisesEvenWithForce)
{
    // Without a sender no signature can be made; the message must not go
    // out unsigned as if signed.
    Document const document =
        read(R"({"subject":"S","to":"ann@example.net","dkim":)" + key() + R"(,"content":{"blocks":[]}})");
    for (unsigned flags : {0u, lenient}) {
        EXPECT_EQ(failure([&] { document.mimeString(Restrictions(), flags); }),
                  "DKIM signature with selector s1 of example.org failed: "
                  "Cannot create DKIM header without a from address")
            << flags;
    }
}

TEST(BlockingConversions, PythonReadsTheMimeTextAndDkimpyVerifiesIt)
{
    // A picture the block embeds (flag 4), an embedded item and an
    // attachment, all over HTTP, and one signature. The blocks' parts come
    // before the items' in the related level, as in the service's build.
    LocalServer server;
    server.serve("/block.png", ResponsiveTest::ServedResources::gradient(), "image/png");
    server.serve("/item.png", ResponsiveTest::ServedResources::gradient(), "image/png");
    server.serve("/a.txt", "attached text", "text/plain");
    Document const document =
        read(documentText(R"({"type":"image","src":")" + server.url("/block.png") + R"("},)",
                          R"("attachments":[{"url":")" + server.url("/a.txt") + R"(","name":"a.txt"}],)"
                          R"("embedded":[{"url":")" + server.url("/item.png") +
                              R"(","id":"<item@example.org>","name":"item.png"}],)"
                              R"("dkim":)" +
                              key() + ","),
             recipient);
    std::string const text = document.mimeString(Restrictions(), Quillmere::Responsive::OutputFlags::embed);

    std::string const record = std::string(Value(DkimTest::keyRecord("mail/rsa1024.pub.pem")).json());
    auto const answers = DkimTest::dkimpy("records['s1._domainkey.example.org.'] = " + record + "\n" + R"(
import email
from email import policy
def convert(data):
    message = email.message_from_bytes(data, policy=policy.default)
    out = [repr(message.defects), message['Subject'], message['From'], message['To']]
    for part in message.walk():
        line = part.get_content_type()
        if part['Content-ID']: line += ' ' + part['Content-ID']
        if part.get_filename(): line += ' ' + part.get_filename()
        if part.get_content_type() == 'text/plain':
            line += ' ' + part.get_content().strip()
        out.append(line)
    out.append(str(dkim.DKIM(data).verify(dnsfunc=lookup)))
    return '\n'.join(out).encode()
)",
                                          {text});
    ASSERT_EQ(answers.size(), 1u);
    std::vector<std::string> lines;
    for (size_t at = 0; at <= answers[0].size();) {
        size_t const end = std::min(answers[0].find('\n', at), answers[0].size());
        lines.push_back(answers[0].substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 13u) << answers[0];
    EXPECT_EQ(lines[0], "[]");
    EXPECT_EQ(lines[1], "Hello Ann");
    EXPECT_EQ(lines[2], "Sender <sender@example.org>");
    EXPECT_EQ(lines[3], "ann@example.net");
    EXPECT_EQ(lines[4], "multipart/mixed");
    EXPECT_EQ(lines[5], "multipart/related");
    EXPECT_EQ(lines[6], "multipart/alternative");
    EXPECT_EQ(lines[7], "text/plain Hi Ann");
    EXPECT_EQ(lines[8], "text/html");
    EXPECT_EQ(lines[9].rfind("image/png <", 0), 0u) << lines[9];
    EXPECT_TRUE(contains(lines[9], "block.png")) << lines[9];
    EXPECT_EQ(lines[10], "image/png <item@example.org> item.png");
    EXPECT_EQ(lines[11].rfind("text/plain", 0), 0u) << lines[11];
    EXPECT_TRUE(contains(lines[11], "a.txt attached text")) << lines[11];
    EXPECT_EQ(lines[12], "True");
}

// The icon directory that the program puts in force (the daemon's
// icons-address) is where a whole build loads the share and follow icons
// from to embed them: each icon is one part of the message, and no
// placeholder address is left.
TEST(BlockingConversions, SocialIconsFromTheInstalledDirectoryAreEmbedded)
{
    LocalServer server;
    std::string const& picture = ResponsiveTest::ServedResources::gradient();
    for (char const* name : {"twitter", "facebook", "linkedin"})
        server.serve(std::string("/icons/Rounded/") + name + ".png", picture, "image/png");
    ServiceAddresses addresses;
    addresses.icons = server.url("/icons/");
    // Blocks take the addresses in force when they are read.
    struct Installed {
        explicit Installed(ServiceAddresses const& addresses) { ServiceAddresses::install(addresses); }
        ~Installed() { ServiceAddresses::install({}); }
    } const installed(addresses);
    Document const document =
        read(documentText(R"({"type":"share","platforms":["twitter","facebook"],"url":"http://127.0.0.1:9/page"},)"
                          R"({"type":"follow","platforms":{"linkedin":"acme"}},)"),
             recipient);
    std::string const text = document.mimeString(Restrictions(), Quillmere::Responsive::OutputFlags::embed);
    EXPECT_FALSE(contains(text, ".invalid"));
    std::vector<std::string> requests = server.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"/icons/Rounded/facebook.png", "/icons/Rounded/linkedin.png",
                                                  "/icons/Rounded/twitter.png"}));

    // Every picture of the HTML names a part of the message that holds the
    // served bytes.
    std::string served;
    for (unsigned char const byte : picture) {
        served += "0123456789abcdef"[byte >> 4];
        served += "0123456789abcdef"[byte & 0x0f];
    }
    std::string const pictures = FilterTest::python("served = bytes.fromhex('" + served + "')" + R"(
import email
from email import policy
from html.parser import HTMLParser
class Pictures(HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []
    def handle_starttag(self, tag, attributes):
        if tag == 'img':
            self.found.append(dict(attributes))
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    parts = {part['Content-ID']: part for part in m.walk() if part['Content-ID']}
    parser = Pictures()
    parser.feed(m.get_body(('html',)).get_content())
    lines = []
    for picture in parser.found:
        src = picture.get('src', '')
        part = parts.get('<' + src[4:] + '>') if src.startswith('cid:') else None
        lines.append(picture.get('alt', '') + ' ' + (part.get_content_type() + ' ' + str(part.get_content() == served)
                                                     if part else 'not embedded: ' + src))
    return '\n'.join(lines).encode()
)",
                                                    text);
    EXPECT_EQ(pictures, "Twitter image/png True\nFacebook image/png True\nLinkedIn image/png True");
}
