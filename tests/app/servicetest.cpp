// The daemon end to end: the real executable against the local broker,
// requests sent and replies read over AMQP by the test, pictures, feeds and
// imported blocks downloaded from a web server of the test on 127.0.0.1.
// The messages it answers with are read by Python's email package and their
// signatures verified by dkimpy.

#include "support/amqpproxy.h"
#include "filter/python.h"
#include "json/parsed.h"
#include "json/value.h"
#include "mime/dkimpy.h"
#include "servicefixture.h"

#include <arpa/inet.h>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using AppTest::Daemon;
using AppTest::fixture;
using AppTest::outweighedLimit;
using AppTest::outweighing;
using AppTest::quoted;
using AppTest::sample;
using AppTest::ServiceTest;
using AppTest::spacers;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;

namespace {

std::string feed()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Harbour News</title>)"
           R"(<link>http://127.0.0.1:9/</link><description>News</description><item><title>Fish and chips today</title>)"
           R"(<link>http://127.0.0.1:9/fish</link><description>The best in town.</description></item></channel></rss>)";
}

// A port of 127.0.0.1 that refuses every connection: bound, not listening,
// for as long as the object lives.
struct RefusingPort {
    RefusingPort()
    {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port = ntohs(address.sin_port);
    }
    RefusingPort(RefusingPort const&) = delete;
    RefusingPort& operator=(RefusingPort const&) = delete;
    ~RefusingPort() { ::close(socket); }

    int socket = -1;
    uint16_t port = 0;
};


// The "mime" text of a successful reply.
std::string message(RabbitTest::Reply const& reply)
{
    Value const value = Parsed(reply.body);
    Value const text = value["mime"];
    return text.isString() ? std::string(text.c_str(), text.size()) : std::string();
}

// Subject, To, From and the content types of a message as Python reads
// them, and whether it carries a DKIM signature.
std::vector<std::string> layouts(std::vector<std::string> const& messages)
{
    return FilterTest::python(R"(
import email
from email import policy
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    types = ' '.join(part.get_content_type() for part in m.walk())
    return '\n'.join([repr(m.defects), str(m['Subject']), str(m['To']), str(m['From']), types,
                      str('DKIM-Signature' in m)]).encode()
)",
                              messages);
}

} // namespace

TEST_F(ServiceTest, EveryBlockTypeBecomesASignedMessage)
{
    assets.serve("/picture.png", fixture("image/gradient.png"), "image/png");
    assets.serve("/news.rss", feed(), "application/rss+xml");
    assets.serve("/part.json", R"([{"type":"text","content":"<p>Imported text</p>"}])", "application/json");
    std::string const picture = assets.url("/picture.png");

    std::string const blocks = R"([
        {"type":"heading","content":"Heading for {$name}"},
        {"type":"text","content":"<p>Dear {$name}</p>"},
        {"type":"html","content":"<div>Raw markup here</div>"},
        {"type":"image","src":)" + quoted(picture) + R"(,"width":"19px","alt":"A picture"},
        {"type":"button","label":"Buy it now","link":{"url":"http://127.0.0.1:9/buy"}},
        {"type":"link","label":"Read more","link":{"url":"http://127.0.0.1:9/more"}},
        {"type":"unsubscribe","label":"Unsubscribe here","link":{"url":"http://127.0.0.1:9/u"}},
        {"type":"webversion","label":"Web version","link":{"url":"http://127.0.0.1:9/w"}},
        {"type":"spacer","height":30},
        {"type":"separator","color":"#ff0000","height":3},
        {"type":"columns","columns":[{"blocks":[{"type":"text","content":"Left column"}]},
            {"blocks":[{"type":"text","content":"Right column"}]}]},
        {"type":"container","blocks":[{"type":"text","content":"Contained text"}]},
        {"type":"feed","url":)" + quoted(assets.url("/news.rss")) + R"(},
        {"type":"import","url":)" + quoted(assets.url("/part.json")) + R"(},
        {"type":"share","platforms":["twitter","facebook"],"url":"http://127.0.0.1:9/page"},
        {"type":"follow","platforms":{"twitter":"acme","facebook":"acme"}},
        {"type":"video","url":"https://www.youtube.com/watch?v=abcdefghijk"}])";
    Value key = Parsed(R"({"domain":"example.org","selector":"mail"})");
    key.set("key", Value(fixture("mail/rsa1024.pem")));
    std::string const document = R"({"subject":"Hello {$name}","text":"Hi {$name}",)"
                                 R"("from":{"name":"Shop","address":"shop@example.org"},"to":["{$email}"],)"
                                 R"("dkim":[)" + std::string(key.json()) + R"(],"content":{"blocks":)" + blocks + "}}";
    std::string const data = R"({"name":"Ann","email":"ann@example.net"})";
    // The document as "mime" (replaced by the message) and as "body" (kept
    // beside it); other members stay.
    send(R"({"id":7,"mime":)" + document + R"(,"data":)" + data + "}", "as-mime");
    send(R"({"body":)" + document + R"(,"data":)" + data + R"(,"id":8})", "as-body");

    // Built whatever time it takes here: the deadline is a day.
    auto const daemon = start(100, {"--download-useragent", "Glimmerant-Test/1.0 (+http://127.0.0.1:9/)",
                                    "--request-timeout", "86400"});
    ASSERT_TRUE(answered({"as-mime", "as-body"}, 600)) << daemon->errors();
    // Every download carries the configured user agent, and no other.
    for (std::string const& head : assets.heads()) {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(head.find("\r\nuser-agent: Glimmerant-Test/1.0 (+http://127.0.0.1:9/)\r\n"), std::string::npos) << head;
        EXPECT_EQ(lower.find("user-agent:"), lower.rfind("user-agent:")) << head;
    }
    EXPECT_EQ(assets.heads().size(), 6u);
    RabbitTest::Reply const first = replies("as-mime").at(0);
    RabbitTest::Reply const second = replies("as-body").at(0);
    ASSERT_FALSE(first.codeType) << first.body;
    ASSERT_FALSE(second.codeType) << second.body;

    Value const one = Parsed(first.body);
    std::vector<std::string> names;
    one.members([&](char const* name, Value const&) { names.emplace_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"id", "mime", "data"}));
    EXPECT_EQ(one["id"].numeric(), 7);
    Value const two = Parsed(second.body);
    names.clear();
    two.members([&](char const* name, Value const&) { names.emplace_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"body", "data", "id", "mime"}));
    EXPECT_TRUE(two["body"].isObject());

    std::string const text = message(first);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(layouts({text}).at(0), "[]\nHello Ann\nann@example.net\nShop <shop@example.org>\n"
                                     "multipart/alternative text/plain text/html\nTrue");

    // Every block left its trace in the HTML part.
    std::string const html = FilterTest::python(R"(
import email
from email import policy
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    html = m.get_body(('html',)).get_content()
    plain = m.get_body(('plain',)).get_content()
    markers = ['Heading for Ann', 'Dear Ann', 'Raw markup here', 'A picture', 'Buy it now', 'Read more',
               'Unsubscribe here', 'Web version', 'Left column', 'Right column', 'Contained text',
               'Fish and chips today', 'Imported text', 'twitter.com', 'youtube']
    return ('\n'.join(marker for marker in markers if marker not in html) + '|' + plain.strip()).encode()
)",
                                                text);
    EXPECT_EQ(html, "|Hi Ann");
    EXPECT_NE(text.find(picture), std::string::npos);

    // dkimpy verifies the signature with the key's public half.
    std::string const record = DkimTest::keyRecord("mail/rsa1024.pub.pem");
    auto const verified = DkimTest::dkimpy("records['mail._domainkey.example.org.'] = " + quoted(record) + R"(
def convert(data):
    return str(dkim.verify(data, dnsfunc=lookup)).encode()
)",
                                           {text, message(second)});
    EXPECT_EQ(verified, (std::vector<std::string>{"True", "True"}));
}

// The icon directory and the thumbnail service are the deployment's, set
// by icons-address and thumbnails-address: the share, follow and video
// blocks' pictures point there, and a reader (Python here) finds every icon.
TEST_F(ServiceTest, SocialAndVideoPicturesComeFromTheConfiguredServices)
{
    std::string const png = fixture("image/gradient.png");
    for (char const* name : {"twitter", "facebook", "linkedin"})
        assets.serve(std::string("/icons/Rounded/") + name + ".png", png, "image/png");
    std::string const icons = assets.url("/icons/");
    // Nothing answers here, and nothing has to: the service links its
    // thumbnails.
    std::string const thumbnails = "https://127.0.0.1:9/thumb/";
    send(R"({"mime":{"subject":"Social","from":"shop@example.org","to":["ann@example.net"],"content":{"blocks":[
        {"type":"share","platforms":["twitter","facebook"],"url":"http://127.0.0.1:9/page"},
        {"type":"follow","platforms":{"linkedin":"acme"},"icon":{"type":"rounded"}},
        {"type":"video","url":"https://www.youtube.com/watch?v=abcdefghijk"}]}}})",
         "social");
    auto const daemon = start(100, {"--icons-address", icons, "--thumbnails-address", thumbnails});
    ASSERT_TRUE(answered({"social"})) << daemon->errors();
    RabbitTest::Reply const reply = replies("social").at(0);
    ASSERT_FALSE(reply.codeType) << reply.body;
    std::string const text = message(reply);
    EXPECT_EQ(text.find(".invalid"), std::string::npos);
    // The service links the pictures; it loaded none of them itself.
    EXPECT_EQ(assets.requests(), 0u);

    // Every picture of the HTML part, and what its address answers where it
    // is one of the test's own.
    std::string const pictures = FilterTest::python(R"(
import email, urllib.request
from email import policy
from html.parser import HTMLParser
class Pictures(HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []
    def handle_starttag(self, tag, attributes):
        if tag == 'img':
            self.found.append(dict(attributes).get('src'))
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    parser = Pictures()
    parser.feed(m.get_body(('html',)).get_content())
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    lines = []
    for src in parser.found:
        line = src
        if src.startswith('http://127.0.0.1:'):
            with opener.open(src, timeout=10) as answer:
                body = answer.read()
                line += ' %d %s %s' % (answer.status, answer.headers['Content-Type'], body[:8] == b'\x89PNG\r\n\x1a\n')
        lines.append(line)
    return '\n'.join(lines).encode()
)",
                                                    text);
    EXPECT_EQ(pictures, icons + "Rounded/twitter.png 200 image/png True\n" + icons +
                            "Rounded/facebook.png 200 image/png True\n" + icons +
                            "Rounded/linkedin.png 200 image/png True\n" + thumbnails + "youtube/abcdefghijk");
    EXPECT_EQ(assets.requests(), 3u);
}

TEST_F(ServiceTest, BodiesWithoutADocumentComeBackAsTheirJson)
{
    struct Case {
        char const* body;
        bool failed;
        char const* answer;
    };
    Case const cases[] = {
        {"[1,2]", false, "[ 1, 2 ]"},
        {"\"text\"", false, "\"text\""},
        {"42", false, "42"},
        {"null", false, "null"},
        {"", false, "null"},
        {" \n", false, "null"},
        {R"({"a":1,"b":[true]})", false, R"({ "a": 1, "b": [ true ] })"},
        // "mime" is the slot whenever it is there, whatever it holds.
        {R"({"mime":"an earlier reply","body":{"subject":"x"}})", false,
         R"({ "mime": "an earlier reply", "body": { "subject": "x" } })"},
        {R"({"mime":null,"body":{"subject":"x"}})", false, R"({ "mime": null, "body": { "subject": "x" } })"},
        {R"(["mime",{"subject":"x"}])", false, R"([ "mime", { "subject": "x" } ])"},
        // A body cut off in transit is an error, never an empty request.
        {"[1,2", true, "unexpected end of JSON text at offset 4"},
        {R"({"mime":{"subject":"x"})", true, "unexpected end of JSON text at offset 23"},
        {R"({"a":1} x)", true, "extraneous characters at offset 8"},
    };
    std::vector<std::string> ids;
    for (size_t index = 0; index < std::size(cases); ++index) {
        ids.push_back("case-" + std::to_string(index));
        send(cases[index].body, ids.back());
    }
    auto const daemon = start();
    ASSERT_TRUE(answered(ids)) << daemon->errors();
    for (size_t index = 0; index < std::size(cases); ++index) {
        auto const found = replies(ids[index]);
        ASSERT_EQ(found.size(), 1u) << cases[index].body;
        EXPECT_EQ(found[0].body, cases[index].answer) << cases[index].body;
        if (cases[index].failed) {
            EXPECT_EQ(found[0].codeType, 'I') << cases[index].body;
            EXPECT_EQ(found[0].code, 500) << cases[index].body;
        } else {
            EXPECT_FALSE(found[0].codeType) << cases[index].body;
        }
    }
}

TEST_F(ServiceTest, ProblemsFailTheRequestUnlessItIsForced)
{
    std::string const missing = assets.url("/missing.png");
    std::string const other = assets.url("/other.png");
    std::string const envelope = R"("subject":"Forced","text":"Plain","to":["ann@example.net"],)";
    auto const withImages = [&](std::string const& members, std::vector<std::string> const& images) {
        std::string blocks;
        for (std::string const& image : images) {
            blocks += (blocks.empty() ? "" : ",") + std::string(R"({"type":"image","src":)") + quoted(image) + "}";
        }
        return R"({"mime":{)" + envelope + R"("from":"shop@example.org","content":{"blocks":[)" + blocks +
               "]}}" + members + "}";
    };
    Value key = Parsed(R"({"domain":"example.org","selector":"mail"})");
    key.set("key", Value(fixture("mail/rsa1024.pem")));
    // A key that signs, in a message without "From": the signature cannot be
    // made when the message is fetched.
    std::string const unsigned_ =
        R"({"mime":{)" + envelope + R"("dkim":[)" + std::string(key.json()) + R"(],"content":{"blocks":[]}})";
    // A subject that would start a field of its own: forced, the message
    // goes out without it, but with everything else and signed.
    std::string const badSubject = R"({"mime":{"subject":"a\r\nX-Injected: yes","text":"Plain",)"
                                   R"("to":["ann@example.net"],"from":"shop@example.org","dkim":[)" +
                                   std::string(key.json()) + R"(],"content":{"blocks":[]}})";

    struct Case {
        std::string body;
        bool success;
        std::string answer; // the failure's text
    };
    // A linked picture is measured: one that cannot be loaded is invalid.
    std::string const problem = "Image: Invalid image " + missing;
    Case const cases[] = {
        {withImages("", {missing}), false, problem},
        // Any string is true; a number counts after truncation toward zero.
        {withImages(R"(,"force":"false")", {missing}), true, ""},
        {withImages(R"(,"force":1)", {missing}), true, ""},
        {withImages(R"(,"force":0.9)", {missing}), false, problem},
        {withImages(R"(,"force":null)", {missing}), false, problem},
        {unsigned_ + "}", false,
         "DKIM signature with selector mail of example.org failed: Cannot create DKIM header without a from address"},
        {unsigned_ + R"(,"force":true})", true, ""},
        {badSubject + "}", false, "header field value holds a line break that is not a fold: Subject"},
        {badSubject + R"(,"force":true})", true, ""},
        // Nothing to load, no data to personalise with.
        {withImages(R"(,"data":null)", {}), true, ""},
    };
    std::vector<std::string> ids;
    for (size_t index = 0; index < std::size(cases); ++index) {
        ids.push_back("case-" + std::to_string(index));
        send(cases[index].body, ids.back());
    }
    // Two problems: the answer is one of them, alone.
    send(withImages("", {missing, other}), "two");
    ids.push_back("two");

    auto const daemon = start();
    ASSERT_TRUE(answered(ids)) << daemon->errors();
    std::vector<std::string> messages;
    for (size_t index = 0; index < std::size(cases); ++index) {
        auto const found = replies(ids[index]);
        ASSERT_EQ(found.size(), 1u) << index;
        if (cases[index].success) {
            EXPECT_FALSE(found[0].codeType) << index << ": " << found[0].body;
            messages.push_back(message(found[0]));
        } else {
            EXPECT_EQ(found[0].code, 500) << index;
            EXPECT_EQ(found[0].body, cases[index].answer) << index;
        }
    }
    // A forced answer is the whole message, although a picture is missing:
    // subject, addresses and both versions; and all but the subject when
    // the subject cannot be written.
    EXPECT_EQ(layouts(messages), (std::vector<std::string>{
                                     "[]\nForced\nann@example.net\nshop@example.org\n"
                                     "multipart/alternative text/plain text/html\nFalse",
                                     "[]\nForced\nann@example.net\nshop@example.org\n"
                                     "multipart/alternative text/plain text/html\nFalse",
                                     "[]\nForced\nann@example.net\nNone\n"
                                     "multipart/alternative text/plain text/html\nFalse",
                                     "[]\nNone\nann@example.net\nshop@example.org\n"
                                     "multipart/alternative text/plain text/html\nTrue",
                                     "[]\nForced\nann@example.net\nshop@example.org\n"
                                     "multipart/alternative text/plain text/html\nFalse",
                                 }));
    auto const two = replies("two");
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].code, 500);
    EXPECT_TRUE(two[0].body == problem || two[0].body == "Image: Invalid image " + other) << two[0].body;
}

// The answer to a request whose picture could not be had stays the block's
// text; the daemon's log line for the request says why: refused, denied
// (an unspecified address, whatever the lists say, also through a
// redirect), too many redirects, an HTTP status, no picture. A request
// without problems leaves no line; a forced one with problems does.
TEST_F(ServiceTest, TheLogSaysWhyADownloadFailed)
{
    RefusingPort const closed;
    std::string const base = assets.url("");
    std::string const port = base.substr(base.rfind(':') + 1);
    assets.serve("/picture.png", fixture("image/gradient.png"), "image/png");
    assets.serve("/words.png", "these are words, not pixels", "image/png");
    // A picture served as no picture (an object store's default type) is
    // never measured: the type is the cause.
    assets.serve("/octets.png", fixture("image/gradient.png"), "application/octet-stream");
    assets.redirect("/loop.png", assets.url("/loop.png"));
    assets.redirect("/to-unspecified.png", "http://[::]:" + port + "/picture.png");

    std::string const refused = "http://127.0.0.1:" + std::to_string(closed.port) + "/refused.png";
    std::string const unspecified = "http://0.0.0.0:" + port + "/picture.png";
    std::string const redirected = assets.url("/to-unspecified.png");
    std::string const loop = assets.url("/loop.png");
    std::string const missing = assets.url("/missing.png");
    std::string const words = assets.url("/words.png");
    std::string const octets = assets.url("/octets.png");
    auto const document = [](std::string const& image, std::string const& members) {
        return R"({"mime":{"subject":"Logged","to":["ann@example.net"],"content":{"blocks":[{"type":"image","src":)" +
               quoted(image) + "}]}}" + members + "}";
    };
    struct Case {
        std::string id;
        std::string image;
        std::string members;
        std::string cause; // empty: no line
    };
    std::vector<Case> const cases = {
        {"refused", refused, "", "connection refused"},
        {"unspecified", unspecified, "", "IP blacklisted"},
        {"redirected", redirected, "", "IP blacklisted"},
        {"loop", loop, "", "too many redirects"},
        {"missing", missing, "", "HTTP status 404"},
        {"words", words, "", "not a picture"},
        {"octets", octets, "", "not a picture (served as application/octet-stream)"},
        {"forced", refused, R"(,"force":true)", "connection refused"},
        {"fine", assets.url("/picture.png"), "", ""},
        // The log shows the correlation id without its control bytes.
        {"two\nlines", refused, "", "connection refused"},
    };
    std::vector<std::string> ids;
    for (Case const& c : cases) {
        ids.push_back(c.id);
        send(document(c.image, c.members), c.id);
    }
    auto const daemon = start();
    ASSERT_TRUE(answered(ids)) << daemon->errors();
    std::string const errors = daemon->errors();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        auto const found = replies(c.id);
        ASSERT_EQ(found.size(), 1u);
        std::string const problem = "Image: Invalid image " + c.image;
        if (c.members.empty() && !c.cause.empty()) {
            EXPECT_EQ(found[0].code, 500);
            EXPECT_EQ(found[0].body, problem);
        } else {
            EXPECT_FALSE(found[0].codeType) << found[0].body;
        }
        std::string shown = c.id;
        for (char& byte : shown) byte = byte == '\n' ? '?' : byte;
        std::string const prefix = "] request " + shown + ": ";
        size_t const at = errors.find(prefix);
        if (c.cause.empty()) {
            EXPECT_EQ(at, std::string::npos) << errors;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << errors;
        std::string const line = errors.substr(at + 2, errors.find('\n', at) - at - 2);
        EXPECT_EQ(line, "request " + shown + ": " + problem + " (" + c.image + ": " + c.cause + ")");
        EXPECT_EQ(errors.find(prefix, at + 1), std::string::npos) << "one line per request";
    }
    // The unspecified address leads to this machine, where the asset server
    // listens: it saw the picture asked for once (the fine request) and the
    // redirect, never through 0.0.0.0 or ::.
    size_t pictures = 0;
    for (std::string const& head : assets.heads()) pictures += head.rfind("GET /picture.png ", 0) == 0;
    EXPECT_EQ(pictures, 1u);
}

// A picture is asked for at the address its document gives, the query as
// written (a server that has it only there answers it), and a load that
// fails is logged under the address it asked for.
TEST_F(ServiceTest, PicturesAreAskedForWithTheirQueryAsWritten)
{
    std::vector<std::string> const targets = {"/q1.png?v2", "/q2.png?a=b=c", "/q3.png?x&y=1", "/q4.png?1699999999"};
    std::string blocks;
    for (std::string const& target : targets) {
        assets.serve(target, fixture("image/gradient.png"), "image/png");
        if (!blocks.empty()) blocks += ',';
        blocks += R"({"type":"image","src":)" + quoted(assets.url(target)) + "}";
    }
    std::string const unknown = assets.url("/need.png?v2");
    send(R"({"mime":{"subject":"Queries","to":["ann@example.net"],"content":{"blocks":[)" + blocks + "]}}}",
         "queries");
    send(AppTest::picture(unknown), "unknown");
    auto const daemon = start();
    ASSERT_TRUE(answered({"queries", "unknown"})) << daemon->errors();

    auto const queries = replies("queries");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_TRUE(AppTest::isMessage(queries[0])) << queries[0].body;
    auto const missing = replies("unknown");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].code, 500);
    EXPECT_EQ(missing[0].body, "Image: Invalid image " + unknown);
    EXPECT_NE(daemon->errors().find("] request unknown: Image: Invalid image " + unknown + " (" + unknown +
                                    ": HTTP status 404)\n"),
              std::string::npos)
        << daemon->errors();

    std::vector<std::string> const paths = assets.paths();
    std::set<std::string> expected(targets.begin(), targets.end());
    expected.insert("/need.png?v2");
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
}

// A download whose server does not answer gives up after download-timeout's
// seconds, and the log says after how many. (Its picture never comes: the
// time-out is met at any speed.)
TEST_F(ServiceTest, ADownloadGivesUpAfterTheDownloadTimeout)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    assets.holdUntilReleased();
    auto const daemon = start(100, {"--download-timeout", "1", "--request-timeout", "86400"});
    std::string const picture = assets.url("/held/late/picture.png");
    send(R"({"mime":{"subject":"Late","content":{"blocks":[{"type":"image","src":)" + quoted(picture) + "}]}}}",
         "late");
    ASSERT_TRUE(answered({"late"}, 600)) << daemon->errors();
    auto const found = replies("late");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].body, "Image: Invalid image " + picture);
    EXPECT_NE(daemon->errors().find("request late: Image: Invalid image " + picture + " (" + picture +
                                    ": time-out after 1 s)\n"),
              std::string::npos)
        << daemon->errors();
}

TEST_F(ServiceTest, MetricsPageCountsWhatTheServiceDid)
{
    for (int index = 0; index < 3; ++index) send("[" + std::to_string(index) + "]", "m" + std::to_string(index));
    auto const daemon = start();
    ASSERT_TRUE(answered({"m0", "m1", "m2"})) << daemon->errors();
    // Acknowledged once the broker confirmed each answer.
    metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_acked") == 3; });
    int const port = daemon->port();
    ASSERT_NE(port, 0);
    // Any path; the page ends with the connection.
    std::string const page = AppTest::fetch(port, "GET", "/anything?at=all");
    size_t const body = page.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << page;
    EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("content-type: text/plain\r\n"), std::string::npos) << page;
    // The bytes counted to the process itself vary with what ran: read from
    // the page, the rest of it is as stated.
    std::string const text = page.substr(body + 4);
    // The figure of the sample `name` on the page, empty where it has none.
    auto const figure = [&text](std::string const& name) {
        std::string const line = "\n" + name + " ";
        size_t const at = text.find(line);
        if (at == std::string::npos) return std::string();
        size_t const from = at + line.size();
        return text.substr(from, text.find('\n', from) - from);
    };
    std::string const process = figure("glimmerant_memory_process_bytes");
    ASSERT_FALSE(process.empty()) << text;
    EXPECT_GT(std::stoull(process), 0u);
    // So does what the heap gave back by then.
    std::string const back = figure("glimmerant_memory_given_back_bytes");
    ASSERT_FALSE(back.empty()) << text;
    EXPECT_EQ(text, "# HELP glimmerant_consumed The number of messages received from RabbitMQ\n"
                    "# TYPE glimmerant_consumed counter\n"
                    "glimmerant_consumed 3\n"
                    "# HELP glimmerant_rejected The number of messages rejected to RabbitMQ\n"
                    "# TYPE glimmerant_rejected counter\n"
                    "glimmerant_rejected 0\n"
                    "# HELP glimmerant_acked The number of messages acked to RabbitMQ\n"
                    "# TYPE glimmerant_acked counter\n"
                    "glimmerant_acked 3\n"
                    "# HELP glimmerant_active The number of operations in progress\n"
                    "# TYPE glimmerant_active gauge\n"
                    "glimmerant_active 0\n"
                    "# HELP glimmerant_memory_requests_bytes The bytes counted to the requests in hand\n"
                    "# TYPE glimmerant_memory_requests_bytes gauge\n"
                    "glimmerant_memory_requests_bytes 0\n"
                    "# HELP glimmerant_memory_process_bytes The bytes counted to the process itself (caches, pools, "
                    "connections, bodies waiting)\n"
                    "# TYPE glimmerant_memory_process_bytes gauge\n"
                    "glimmerant_memory_process_bytes " +
                        process +
                        "\n"
                        "# HELP glimmerant_memory_largest_request_bytes The bytes counted to the request in hand that "
                        "holds the most\n"
                        "# TYPE glimmerant_memory_largest_request_bytes gauge\n"
                        "glimmerant_memory_largest_request_bytes 0\n"
                        "# HELP glimmerant_memory_built_again The number of requests stopped for memory that others "
                        "held, built again\n"
                        "# TYPE glimmerant_memory_built_again counter\n"
                        "glimmerant_memory_built_again 0\n"
                        "# HELP glimmerant_memory_refused The number of requests answered with the memory budget's "
                        "text\n"
                        "# TYPE glimmerant_memory_refused counter\n"
                        "glimmerant_memory_refused 0\n"
                        "# HELP glimmerant_memory_waiting_again The number of requests stopped for memory waiting "
                        "to be built again\n"
                        "# TYPE glimmerant_memory_waiting_again gauge\n"
                        "glimmerant_memory_waiting_again 0\n"
                        "# HELP glimmerant_memory_held The number of requests held until there is memory for them "
                        "to begin\n"
                        "# TYPE glimmerant_memory_held gauge\n"
                        "glimmerant_memory_held 0\n"
                        "# HELP glimmerant_pictures_measuring The pictures being measured or waiting for a "
                        "measuring process\n"
                        "# TYPE glimmerant_pictures_measuring gauge\n"
                        "glimmerant_pictures_measuring 0\n"
                        "# HELP glimmerant_measuring_processes The measuring processes running\n"
                        "# TYPE glimmerant_measuring_processes gauge\n"
                        "glimmerant_measuring_processes 0\n"
                        "# HELP glimmerant_memory_given_back_bytes The bytes of freed memory the heap gave back to "
                        "the system\n"
                        "# TYPE glimmerant_memory_given_back_bytes counter\n"
                        "glimmerant_memory_given_back_bytes " + back + "\n"
                        "# TYPE glimmerant_queue gauge\n"
                        "glimmerant_queue 0\n");
    // Other methods get the handler's defaults.
    std::string const head = AppTest::fetch(port, "HEAD");
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 501 Not Implemented") << head;
}

TEST_F(ServiceTest, AnInputBoundToAnExchangeHasNoQueueGauge)
{
    std::string const key = RabbitTest::uniqueName("app-key");
    std::vector<std::string> const arguments{"--rabbitmq-input", "amq.direct:" + key, "--www-ip", "127.0.0.1",
                                             "--www-port", "0"};
    Daemon daemon(arguments, "rabbitmq-address: " + RabbitTest::brokerAddress() + "\n");
    // The consumer's four figures, the memory's eight and the measuring
    // processes' two: no queue's.
    auto const page = metricsWhen(daemon, [](auto const& page) { return page.size() == 14; });
    EXPECT_EQ(page.size(), 14u);
    EXPECT_EQ(sample(page, "glimmerant_consumed"), 0);
    EXPECT_EQ(page.count("glimmerant_queue"), 0u);
}

// With operations in progress: the gauges show them, a stop lets them
// answer and leaves the rest queued, and a second daemon answers the rest,
// each request exactly once.
TEST_F(ServiceTest, AStopDuringLoadLosesNoRequest)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    std::vector<std::string> ids;
    for (int index = 0; index < 12; ++index) {
        ids.push_back("load-" + std::to_string(index));
        std::string const image = assets.url("/held/" + std::to_string(index) + "/picture.png");
        send(R"({"mime":{"subject":"Load","content":{"blocks":[{"type":"image","src":)" + quoted(image) + "}]}}}",
             ids.back());
    }
    auto first = start(4);
    auto const busy = metricsWhen(*first, [](auto const& page) {
        return sample(page, "glimmerant_active") == 4 && sample(page, "glimmerant_queue") == 8;
    });
    EXPECT_EQ(sample(busy, "glimmerant_consumed"), 4);
    EXPECT_EQ(sample(busy, "glimmerant_active"), 4);
    EXPECT_EQ(sample(busy, "glimmerant_queue"), 8);

    first->signal(SIGTERM);
    // A second signal changes nothing.
    first->signal(SIGTERM);
    assets.release();
    EXPECT_EQ(first->wait(30), 0) << first->errors();
    EXPECT_EQ(first->errors(), "");
    EXPECT_TRUE(runUntil([&] { return client.replies.size() >= 4; }));
    EXPECT_EQ(client.replies.size(), 4u);
    EXPECT_EQ(waiting(), 8u);

    auto second = start(4);
    ASSERT_TRUE(answered(ids)) << second->errors();
    expectEachAnsweredOnce(ids);
}

TEST_F(ServiceTest, TwoDaemonsOnOneQueueAnswerEveryRequestOnce)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    std::vector<std::string> ids;
    for (int index = 0; index < 20; ++index) {
        ids.push_back("shared-" + std::to_string(index));
        std::string const image = assets.url("/held/" + std::to_string(index) + "/picture.png");
        send(R"({"mime":{"subject":"Shared","content":{"blocks":[{"type":"image","src":)" + quoted(image) +
                 "}]}}}",
             ids.back());
    }
    auto one = start(3);
    auto two = start(3);
    // Both are busy: competing consumers, each within its own prefetch.
    for (Daemon* daemon : {one.get(), two.get()}) {
        auto const page = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 3; });
        EXPECT_EQ(sample(page, "glimmerant_active"), 3);
    }
    // One stops in the middle of the load.
    one->signal(SIGTERM);
    assets.release();
    EXPECT_EQ(one->wait(30), 0) << one->errors();
    ASSERT_TRUE(answered(ids)) << two->errors();
    expectEachAnsweredOnce(ids);
    two->signal(SIGTERM);
    EXPECT_EQ(two->wait(30), 0) << two->errors();
}

// The daemon ends while builds still wait for their downloads (its queue is
// deleted, which fails its channel): the downloads are cancelled, the builds
// report, and nothing touches a freed object on the way out.
TEST_F(ServiceTest, AnEndWithDownloadsInFlightCancelsThem)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    for (int index = 0; index < 3; ++index) {
        std::string const image = assets.url("/held/" + std::to_string(index) + "/picture.png");
        send(R"({"mime":{"subject":"Cut","content":{"blocks":[{"type":"image","src":)" + quoted(image) + "}]}}}",
             "cut-" + std::to_string(index));
    }
    auto daemon = start(3);
    auto const busy = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 3; });
    ASSERT_EQ(sample(busy, "glimmerant_active"), 3);
    // Two downloads reach the server, the third waits in the daemon's queue
    // for the host.
    EXPECT_TRUE(runUntil([&] { return assets.held() == 2; }));

    bool removed = false;
    client.channel.removeQueue(input, 0).onSuccess([&](uint32_t) { removed = true; });
    ASSERT_TRUE(runUntil([&] { return removed; }));
    EXPECT_EQ(daemon->wait(30), 1);
    std::string const errors = daemon->errors();
    EXPECT_NE(errors.find("] RPC server error: "), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    // No picture failed: the requests were not answered, which their lines
    // say, and another daemon answers them.
    for (int index = 0; index < 3; ++index) {
        std::string const line = "] request cut-" + std::to_string(index) + ": not answered: the broker connection is gone\n";
        EXPECT_NE(errors.find(line), std::string::npos) << errors;
    }
    EXPECT_EQ(errors.find("Invalid image"), std::string::npos) << errors;
    // Said once: no answer is tried for them on the lost connection.
    EXPECT_EQ(errors.find("failed to publish result back to caller"), std::string::npos) << errors;
    assets.release();
}

namespace {

// How often the daemon wrote that request `id` was not answered.
size_t unanswered(std::string const& errors, std::string const& id)
{
    std::string const line = "] request " + id + ": not answered: the broker connection is gone\n";
    size_t count = 0;
    for (size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) ++count;
    return count;
}

} // namespace

// What ends the daemon's right to answer comes while it lays out a large
// request (300,000 spacers, seconds of work) and five more wait for its
// loop: the link to the broker breaks, or the daemon's queue is deleted
// (the broker cancels its subscription). The large one stops at its next
// look at its budget, the five are never begun (none asks for its
// picture), each of the six is logged once as not answered and none is
// answered, and the daemon ends with status 1; after a break, the broker
// has all six back for another daemon.
TEST_F(ServiceTest, WhateverEndsTheRightToAnswerEndsTheBuildsItWasHanded)
{
    struct Case {
        char const* name;
        // Ends the right to answer.
        std::function<void(TestSupport::AmqpProxy&)> end;
        // The line that says why.
        char const* why;
        // The broker still has the requests.
        bool kept;
    };
    Case const cases[] = {
        {"link broken", [](TestSupport::AmqpProxy& link) { link.cut(); }, "] RabbitMQ connection error: ", true},
        {"queue deleted",
         [&](TestSupport::AmqpProxy&) {
             bool removed = false;
             client.channel.removeQueue(input, 0).onSuccess([&](uint32_t) { removed = true; });
             ASSERT_TRUE(runUntil([&] { return removed; }));
         },
         "] RPC server error: consumer cancelled by the broker\n", false},
    };
    std::string const large = spacers();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::AmqpProxy link;
        // A queue of its own for each case.
        ASSERT_TRUE(declareInput("app-ended"));
        size_t const asked = assets.requests();
        std::string const prefix = std::string(c.name).substr(0, 4) + "-";
        send(large, prefix + "large");
        std::vector<std::string> ids{prefix + "large"};
        for (int i = 0; i < 5; ++i) {
            ids.push_back(prefix + "waiting-" + std::to_string(i));
            std::string const path = "/" + ids.back() + ".png";
            assets.serve(path, fixture("image/gradient.png"), "image/png");
            send(R"({"mime":{"subject":"Waiting","content":{"blocks":[{"type":"image","src":)" +
                     quoted(assets.url(path)) + "}]}}}",
                 ids.back());
        }
        // Room for all six: what the spacers will hold is charged far beyond
        // the default limit.
        auto const daemon = start(100, {"--memory-limit", "8G"}, link.address());
        auto const page =
            metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_consumed") == 6; });
        ASSERT_EQ(sample(page, "glimmerant_consumed"), 6) << daemon->errors();
        c.end(link);

        EXPECT_EQ(daemon->wait(60), 1) << daemon->errors();
        std::string const errors = daemon->errors();
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        for (std::string const& id : ids) EXPECT_EQ(unanswered(errors, id), 1u) << id << "\n" << errors;
        EXPECT_EQ(assets.requests(), asked);
        EXPECT_EQ(errors.find("failed to publish"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_TRUE(client.replies.empty());
        if (c.kept) {
            uint32_t left = 0;
            EXPECT_TRUE(runUntil([&] { return (left = waiting()) == 6; })) << left;
        }
    }
}

// The link breaks while one request waits for its picture and another for
// memory (the one in hand is estimated beyond the limit), in the queue:
// the one waiting for memory is never begun (its picture is never asked
// for), the one in hand is logged once as not answered, and both are back
// in the queue.
TEST_F(ServiceTest, ALostConnectionBeginsNoRequestThatWaitsForMemory)
{
    TestSupport::AmqpProxy link;
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    for (char const* id : {"first", "second"}) {
        std::string const body = R"({"mime":{"subject":"Held","content":{"blocks":[{"type":"image","src":)" +
                                 quoted(assets.url(std::string("/held/") + id + "/picture.png")) + "}]}}}";
        send(id == std::string("first") ? outweighing(body) : body, id);
    }
    auto const daemon = start(10, outweighedLimit, link.address());
    auto const page = metricsWhen(*daemon, [](auto const& page) {
        return sample(page, "glimmerant_active") == 1 && sample(page, "glimmerant_queue") == 1;
    });
    ASSERT_EQ(sample(page, "glimmerant_active"), 1) << daemon->errors();
    ASSERT_TRUE(runUntil([&] { return assets.held() >= 1; }));
    link.cut();

    EXPECT_EQ(daemon->wait(30), 1) << daemon->errors();
    std::string const errors = daemon->errors();
    EXPECT_EQ(unanswered(errors, "first"), 1u) << errors;
    EXPECT_EQ(unanswered(errors, "second"), 0u) << errors;
    EXPECT_EQ(assets.requests(), 1u);
    assets.release();
    uint32_t left = 0;
    EXPECT_TRUE(runUntil([&] { return (left = waiting()) == 2; })) << left;
}

// What one request may cost is bounded: a body of more than 1,000,000 JSON
// values (the daemon takes some 350 bytes for each), with objects whose
// members the parser would compare more than 200,000,000 times (the time
// grows with the square of an object's members), or nested more than 1000
// deep, is answered with code 500 before it is parsed, and acknowledged;
// documents of ordinary size, a large attachment and tens of thousands of
// data entries included, still become messages.
TEST_F(ServiceTest, BodiesBeyondTheBoundsAreRefusedAndAcknowledged)
{
    auto const zeros = [](size_t n) {
        std::string text;
        text.reserve(2 * n);
        for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
        return text;
    };
    auto const members = [](size_t n) {
        std::string text = "{";
        for (size_t i = 0; i < n; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
        return text + "}";
    };
    // A document with a 6 MB attachment (6,000,000 bytes are 8,000,000
    // base64 characters) and data of 50,000 entries.
    std::string attachment(6000000, '\0');
    for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>((i * 7 + i / 251) % 256);
    std::string const base64 = FilterTest::python(R"(
import base64
def convert(data):
    return base64.b64encode(data)
)",
                                                  attachment);
    ASSERT_EQ(base64.size(), 8000000u);
    std::string const big = R"({"mime":{"subject":"Large {$list|count}","from":"shop@example.org",)"
                            R"("to":["ann@example.net"],"text":"See the file",)"
                            R"("content":{"blocks":[{"type":"text","content":"<p>Attached</p>"}]},)"
                            R"("attachments":[{"name":"file.bin","type":"application/octet-stream","data":")" +
                            base64 + R"("}]},"data":{"list":[)" + zeros(50000) + "]}}";

    struct Case {
        std::string id;
        std::string body;
        char const* failure;
    };
    Case const cases[] = {
        // 1,000,001 values in the data, and in a plain array.
        {"data", R"({"mime":{"subject":"x","content":{"blocks":[]}},"data":{"list":[)" + zeros(999995) + "]}}",
         "JSON text holds more than 1000000 values"},
        {"array", "[" + zeros(1000000) + "]", "JSON text holds more than 1000000 values"},
        // One object of 20,001 members: 20,001 * 20,000 / 2 = 200,010,000
        // comparisons.
        {"members", members(20001),
         "JSON text holds objects of too many members: more than 200000000 member comparisons"},
        // One value too deep: after 1000 brackets.
        {"deep", std::string(1000000, '['), "JSON text nested too deeply at offset 1000"},
        {"big", big, nullptr},
    };
    std::vector<std::string> ids;
    for (Case const& c : cases) {
        send(c.body, c.id);
        ids.push_back(c.id);
    }
    auto const daemon = start();
    ASSERT_TRUE(answered(ids, 120)) << daemon->errors();
    for (Case const& c : cases) {
        auto const found = replies(c.id);
        ASSERT_EQ(found.size(), 1u) << c.id;
        if (c.failure != nullptr) {
            EXPECT_EQ(found[0].codeType, 'I') << c.id;
            EXPECT_EQ(found[0].code, 500) << c.id;
            EXPECT_EQ(found[0].body, c.failure) << c.id;
        } else {
            ASSERT_FALSE(found[0].codeType) << c.id << ": " << found[0].body.substr(0, 200);
        }
    }

    // Python reads the large message: the subject counted the entries, and
    // the file arrived byte for byte.
    std::string const read = FilterTest::python(R"(
import email, hashlib
from email import policy
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    files = [part.get_content() for part in m.iter_attachments()]
    return '\n'.join([str(m['Subject'])] + [hashlib.sha256(f).hexdigest() for f in files]).encode()
)",
                                                message(replies("big").at(0)));
    std::string const hash = FilterTest::python(R"(
import hashlib
def convert(data):
    return hashlib.sha256(data).hexdigest().encode()
)",
                                                attachment);
    EXPECT_EQ(read, "Large 50000\n" + hash);

    // Every request was acknowledged, none is left for another daemon.
    auto const page = metricsWhen(*daemon, [&](auto const& page) { return sample(page, "glimmerant_acked") == 5; });
    EXPECT_EQ(sample(page, "glimmerant_acked"), 5);
    EXPECT_EQ(sample(page, "glimmerant_rejected"), 0);
    EXPECT_EQ(waiting(), 0u);
}

// Documents as deep as the parser reads (1000 values, the innermost
// counted) go through every stage that walks them: the template data,
// the document reader, the layout and the written answer; and so does a
// document whose imports, each as deep, nest as far as imports may (five),
// some 3000 containers in all.
TEST_F(ServiceTest, DocumentsAtTheNestingLimitBecomeMessages)
{
    std::string const envelope = R"("subject":"Deep","from":"shop@example.org","to":["ann@example.net"],)";
    // Data 998 values deep below "data" (levels 1 and 2): the innermost
    // number is at level 1000.
    std::string deepData = "7";
    for (int level = 1; level < 998; ++level) deepData = "[" + deepData + "]";
    // 497 containers: the request, "mime", "content" and "blocks" are
    // levels 1 to 4, each container adds its object and its "blocks", and
    // the text block and its content are levels 999 and 1000.
    auto const contained = [](std::string blocks, int containers) {
        for (int level = 0; level < containers; ++level) {
            blocks = R"([{"type":"container","blocks":)" + blocks + "}]";
        }
        return blocks;
    };
    std::string const bottom = R"([{"type":"text","content":"<p>At the bottom</p>"}])";
    std::string const blocks = contained(bottom, 497);
    // An imported list: its array and each container's object and
    // "blocks" are levels 1 to 997, the innermost block and its "url" 998
    // and 999.
    auto const import = [&](int number) {
        return R"([{"type":"import","url":)" + quoted(assets.url("/import" + std::to_string(number) + ".json")) +
               "}]";
    };
    for (int number = 1; number <= 5; ++number) {
        std::string const inner = number == 5 ? bottom : import(number + 1);
        assets.serve("/import" + std::to_string(number) + ".json", contained(inner, 498), "application/json");
    }

    send(R"({"mime":{)" + envelope + R"("text":"Items {$deep|count}","content":{"blocks":[]}},)"
         R"("data":{"deep":)" + deepData + "}}",
         "data");
    std::string const document = R"({"mime":{)" + envelope + R"("text":"Plain","content":{"blocks":)";
    send(document + blocks + "}}}", "blocks");
    // One container more puts the text block at level 1001.
    std::string const deeper = R"([{"type":"container","blocks":)" + blocks + "}]";
    send(document + deeper + "}}}", "deeper");
    send(document + contained(import(1), 497) + "}}}", "imports");
    auto const daemon = start();
    ASSERT_TRUE(answered({"data", "blocks", "deeper", "imports"}, 120)) << daemon->errors();
    auto const refused = replies("deeper");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, 500);
    size_t const offset = document.size() + deeper.find(R"({"type":"text")");
    EXPECT_EQ(refused[0].body, "JSON text nested too deeply at offset " + std::to_string(offset));
    for (std::string const id : {"data", "blocks", "imports"}) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        ASSERT_FALSE(found[0].codeType) << id << ": " << found[0].body.substr(0, 300);
    }
    // The data arrived whole, and so did the text at the bottom.
    std::vector<std::string> const parts = FilterTest::python(R"(
import email
from email import policy
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    html = m.get_body(('html',)).get_content()
    plain = m.get_body(('plain',)).get_content()
    return (plain.strip() + '|' + str('At the bottom' in html)).encode()
)",
                                                 std::vector<std::string>{message(replies("data").at(0)),
                                                                          message(replies("blocks").at(0)),
                                                                          message(replies("imports").at(0))});
    EXPECT_EQ(parts, (std::vector<std::string>{"Items 1|False", "Plain|True", "Plain|True"}));
    EXPECT_EQ(assets.heads().size(), 5u);
    EXPECT_EQ(daemon->errors().find("Sanitizer"), std::string::npos) << daemon->errors();
}
