// A prepared document (Result): when requests are answered (at once, or in
// order once the last load has called back, also after the Result itself
// is gone), what problems do to the HTML and the message, web output and
// the attachments, problems that stay with the request that met them, one
// preparation serving several requests, raw-HTML documents, and a key that
// cannot sign.

#include "html/document.h"
#include "htmlcreation.h"
#include "json/value.h"
#include "mail/message.h"
#include "mime/dkimpy.h"
#include "mime/object.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/outputflags.h"
#include "responsive/result.h"
#include "support.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Quillmere::Responsive::Document;
using Quillmere::Responsive::Result;
using ResponsiveTest::read;
using ResponsiveTest::TestResources;

namespace {

using Problems = std::list<std::string>;

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// A Result over `document` with its own data, as the conversions make it.
Result prepare(Document const& document, TestResources& resources, unsigned flags)
{
    return Result(document.implementation(), &resources, flags, document.implementation()->data());
}

// What an html request handed over.
struct HtmlAnswer {
    bool empty = false;
    std::string text;
    Problems problems;
};

// What a mime request handed over.
struct MimeAnswer {
    std::shared_ptr<Quillmere::Mail::Message> message;
    Problems problems;

    bool has(char const* field) const { return message->object()->header().contains(field); }
};

Result::HtmlCallback into(std::optional<HtmlAnswer>& answer)
{
    return [&answer](Quillmere::Html::Dom::Document&& html, Problems const& problems) {
        answer = HtmlAnswer{html.empty(), html.html(false), problems};
    };
}

Result::MimeCallback into(std::optional<MimeAnswer>& answer)
{
    return [&answer](std::shared_ptr<Quillmere::Mail::Message> const& message, Problems const& problems) {
        answer = MimeAnswer{message, problems};
    };
}

std::string const picture = "http://i.example/a.png";

// A document with the envelope, a picture and a text block after it, and
// the members `extra` (JSON members, each followed by a comma).
std::string documentText(std::string const& extra = std::string())
{
    return "{" + extra + R"("subject":"Hello {$name}","text":"Hi {$name}",
        "from":{"name":"Sender","address":"sender@example.org"},"to":["{$email}"],
        "content":{"blocks":[{"type":"image","src":")" +
           picture + R"("},{"type":"text","content":"<p>Dear {$name}</p>"}]}})";
}

std::string const recipient = R"({"name":"Ann","email":"ann@example.net"})";

} // namespace

TEST(Result, RequestsWaitForTheLastLoadAndAreAnsweredInOrder)
{
    TestResources resources;
    resources.deferred = true;
    resources.serve(picture, ResponsiveTest::png(40, 30), "image/png");
    Document const document = read(documentText(), recipient);
    auto result = std::make_unique<Result>(prepare(document, resources, 0));
    EXPECT_FALSE(result->ready());

    std::vector<std::string> order;
    std::optional<HtmlAnswer> html;
    std::optional<MimeAnswer> mime;
    result->html([&](Quillmere::Html::Dom::Document&& answer, Problems const& problems) {
        order.push_back("html");
        into(html)(std::move(answer), problems);
    });
    result->mime([&](std::shared_ptr<Quillmere::Mail::Message> const& message, Problems const& problems) {
        order.push_back("mime");
        into(mime)(message, problems);
    });
    EXPECT_TRUE(order.empty());

    // The requests hold what they need: the Result may go first.
    Result const kept = *result;
    result.reset();
    resources.answer();
    EXPECT_EQ(order, (std::vector<std::string>{"html", "mime"}));
    EXPECT_TRUE(kept.ready());
    ASSERT_TRUE(html && mime);
    EXPECT_TRUE(html->problems.empty()) << html->problems.front();
    // The picture was measured from what the load brought.
    EXPECT_TRUE(contains(html->text, R"(width="40")")) << html->text;
    EXPECT_TRUE(contains(html->text, "Dear Ann")) << html->text;
    EXPECT_TRUE(mime->problems.empty()) << mime->problems.front();
    EXPECT_TRUE(mime->has("Subject"));

    // Once ready, a request is answered before the call returns.
    order.clear();
    kept.html([&](Quillmere::Html::Dom::Document&&, Problems const&) { order.push_back("late"); });
    EXPECT_EQ(order, std::vector<std::string>{"late"});
}

TEST(Result, ADocumentWithoutLoadsIsReadyInsideTheConstructor)
{
    TestResources resources;
    resources.deferred = true;
    Result const result = prepare(read(R"({"subject":"S","content":{"blocks":[{"type":"text","content":"x"}]}})"),
                                  resources, 0);
    EXPECT_TRUE(result.ready());
    EXPECT_TRUE(resources.requested.empty());
    std::optional<HtmlAnswer> html;
    result.html(into(html));
    ASSERT_TRUE(html);
    EXPECT_FALSE(html->empty);
}

TEST(Result, AFailedLoadStopsTheOutputUnlessForced)
{
    // Without force: an empty document and a new, empty message, each with
    // the problem. With force: both complete, and the problem is still
    // reported.
    for (unsigned flags : {0u, Quillmere::Responsive::OutputFlags::lenient}) {
        TestResources resources;
        Result const result = prepare(read(documentText(), recipient), resources, flags);
        std::optional<HtmlAnswer> html;
        std::optional<MimeAnswer> mime;
        result.html(into(html));
        result.mime(into(mime));
        ASSERT_TRUE(html && mime) << flags;
        Problems const expected{"Image: Invalid image " + picture};
        EXPECT_EQ(html->problems, expected) << flags;
        EXPECT_EQ(mime->problems, expected) << flags;
        bool const forced = flags != 0;
        EXPECT_EQ(html->empty, !forced) << flags;
        EXPECT_EQ(contains(html->text, "Dear Ann"), forced) << html->text;
        for (char const* field : {"Subject", "From", "To"}) EXPECT_EQ(mime->has(field), forced) << field << flags;
        EXPECT_EQ(mime->message->text() != nullptr, forced) << flags;
        if (forced) {
            EXPECT_STREQ(mime->message->text(), "Hi Ann");
            ASSERT_NE(mime->message->html(), nullptr);
            EXPECT_TRUE(contains(mime->message->html(), "Dear Ann"));
        }
    }
}

TEST(Result, WebOutputLeavesTheAttachmentsOut)
{
    // Flag 64 prepares no attachment (nothing loaded, no part); embedded
    // items are prepared either way.
    std::string const text = R"({"attachments":[{"url":"http://x.test/a.txt","name":"a.txt"}],
        "embedded":[{"url":"http://x.test/e.png","id":"<e@x>","name":"e.png"}],"content":{"blocks":[]}})";
    for (unsigned flags : {0u, Quillmere::Responsive::OutputFlags::webVersion}) {
        TestResources resources;
        resources.serve("http://x.test/a.txt", "attached", "text/plain");
        resources.serve("http://x.test/e.png", ResponsiveTest::png(2, 2), "image/png");
        Result const result = prepare(read(text), resources, flags);
        std::optional<MimeAnswer> mime;
        result.mime(into(mime));
        ASSERT_TRUE(mime) << flags;
        EXPECT_TRUE(mime->problems.empty()) << mime->problems.front();
        bool const web = flags != 0;
        EXPECT_EQ(resources.requested, web ? std::vector<std::string>{"http://x.test/e.png"}
                                           : (std::vector<std::string>{"http://x.test/a.txt", "http://x.test/e.png"}))
            << flags;
        EXPECT_EQ(mime->message->attachments().size(), web ? 0u : 1u) << flags;
        EXPECT_EQ(mime->message->embedded().size(), 1u) << flags;
    }
}

TEST(Result, ARequestKeepsItsOwnProblems)
{
    // A key entry that cannot sign ends the filling of that one message:
    // what was set before stays, the keys are not added, and the problem is
    // the request's own. The loading had none, so a later request has none.
    TestResources resources;
    resources.serve(picture, ResponsiveTest::png(40, 30), "image/png");
    Document const document =
        read(documentText(R"("dkim":{"domain":"example.org","selector":"bad","key":"nonsense"},)"), recipient);
    Result const result = prepare(document, resources, 0);

    std::optional<MimeAnswer> mime;
    result.mime(into(mime));
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->problems, Problems{"Wrong DKIM key"});
    EXPECT_TRUE(mime->has("Subject"));
    EXPECT_TRUE(mime->has("From"));
    EXPECT_TRUE(mime->message->dkimKeys().empty());

    std::optional<HtmlAnswer> html;
    result.html(into(html));
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->problems.empty()) << html->problems.front();
    EXPECT_FALSE(html->empty);
}

TEST(Result, OnePreparationServesEveryRequest)
{
    // The generators stay: every message gets the picture a block embeds
    // (flag 4), loaded once.
    TestResources resources;
    resources.serve(picture, ResponsiveTest::png(40, 30), "image/png");
    Result const result =
        prepare(read(documentText(), recipient), resources, Quillmere::Responsive::OutputFlags::embed);
    std::optional<MimeAnswer> first;
    std::optional<MimeAnswer> second;
    result.mime(into(first));
    result.mime(into(second));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(resources.requested, std::vector<std::string>{picture});
    EXPECT_NE(first->message, second->message);
    for (MimeAnswer const* answer : {&*first, &*second}) {
        EXPECT_TRUE(answer->problems.empty()) << answer->problems.front();
        ASSERT_EQ(answer->message->embedded().size(), 1u);
        ASSERT_NE(answer->message->html(), nullptr);
        EXPECT_TRUE(contains(answer->message->html(), R"(src="cid:)")) << answer->message->html();
    }
}

TEST(Result, RawHtmlDocuments)
{
    // The personalised content, parsed as a whole document, is the HTML and
    // the HTML part.
    TestResources resources;
    Result const result = prepare(read(R"({"subject":"S","content":"<p>Hi {$name}</p>"})", recipient), resources, 0);
    std::optional<HtmlAnswer> html;
    std::optional<MimeAnswer> mime;
    result.html(into(html));
    result.mime(into(mime));
    ASSERT_TRUE(html && mime);
    EXPECT_TRUE(html->problems.empty()) << html->problems.front();
    EXPECT_TRUE(contains(html->text, "<body><p>Hi Ann</p></body>")) << html->text;
    ASSERT_NE(mime->message->html(), nullptr);
    EXPECT_TRUE(contains(mime->message->html(), "<p>Hi Ann</p>"));
}

TEST(Result, AKeyThatCannotSignGivesNoText)
{
    // Without a sender no signature can be made: the text would go out
    // unsigned while the document asks for a signature. The message itself
    // is there; its text is not, and the reason comes last.
    TestResources resources;
    Quillmere::JSON::Value key = ResponsiveTest::json(R"({"domain":"example.org","selector":"s1"})");
    key.set("key", Quillmere::JSON::Value(DkimTest::fixture("mail/rsa1024.pem")));
    Document const document = read(R"({"subject":"S","to":"ann@example.net","dkim":)" + std::string(key.json()) +
                                   R"(,"content":{"blocks":[]}})");
    Result const result = prepare(document, resources, 0);

    std::optional<MimeAnswer> mime;
    result.mime(into(mime));
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->problems.empty()) << mime->problems.front();
    EXPECT_EQ(mime->message->dkimKeys().size(), 1u);

    std::optional<std::string> text;
    Problems problems;
    result.mimeString([&](std::string&& answer, Problems const& found) {
        text = std::move(answer);
        problems = found;
    });
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems.back(),
              "DKIM signature with selector s1 of example.org failed: "
              "Cannot create DKIM header without a from address");
}
