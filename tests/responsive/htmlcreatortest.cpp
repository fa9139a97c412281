// The HTML creation, as the document's HTML conversion (a prepared
// document) runs it: the XHTML document of a responsive document (head,
// body, main table, one row per enabled block, the tracking pixel, the
// built-in stylesheet inlined), when it is written and when not, the pixel
// rule, raw-HTML documents (under the same problem rule), and what the
// message build embeds of the blocks the HTML shows.

#include "html/element.h"
#include "html/node.h"
#include "htmlcreation.h"
#include "mime/contentid.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/result.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

using Quillmere::Html::Dom::Node;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::MIME;
using ResponsiveTest::create;
using ResponsiveTest::Created;
using ResponsiveTest::read;
using ResponsiveTest::ServedResources;

namespace {

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// The element names of `node`'s element children, in order.
std::vector<std::string> children(Node const& node)
{
    std::vector<std::string> names;
    for (xmlNode* child = node.node()->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) names.emplace_back(reinterpret_cast<char const*>(child->name));
    }
    return names;
}

// The first element child of `node` named `name`.
Node child(Node const& node, char const* name)
{
    for (xmlNode* each = node.node()->children; each != nullptr; each = each->next) {
        if (each->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<char const*>(each->name)) == name) {
            return Node(each);
        }
    }
    return Node(nullptr);
}

std::string attribute(Node const& node, char const* name)
{
    if (node.node() == nullptr) return "(no node)";
    auto const value = node.attribute(name);
    return value.existed() && value.value() != nullptr ? value.value() : "(none)";
}

// The "img" elements that are direct children of the body.
std::vector<Node> pixels(Created const& created)
{
    std::vector<Node> images;
    Node const body = child(child(created.document, "html"), "body");
    if (body.node() == nullptr) return images;
    for (xmlNode* each = body.node()->children; each != nullptr; each = each->next) {
        if (each->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<char const*>(each->name)) == "img") {
            images.emplace_back(each);
        }
    }
    return images;
}

} // namespace

TEST(HTMLCreator, AnEmptyResponsiveDocument)
{
    // No elements: the body holds the main table with an empty cell, and
    // the pixel, as the document has no images.
    ServedResources resources;
    Document const document = read(R"({"subject":"Hello & <you>","tracking":{"pixel":"http://t.example/p.gif"},
        "backgroundColor":"#eeeeee","css":{"color":"#010101"},"attributes":{"data-doc":"1"},
        "content":{"blocks":[],"attributes":{"data-content":"2"},"css":{"border":"1px solid red"},
                   "backgroundColor":"#ffffff"}})");
    Created const created = create(document, 0, resources);
    ASSERT_TRUE(created.completed);
    EXPECT_TRUE(created.problems.empty());
    EXPECT_EQ(created.html.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                                 "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
                                 0),
              0u)
        << created.html;

    Node const html = child(created.document, "html");
    EXPECT_EQ(attribute(html, "xmlns"), "http://www.w3.org/1999/xhtml");
    EXPECT_EQ(children(html), (std::vector<std::string>{"head", "body"}));
    Node const head = child(html, "head");
    EXPECT_EQ(children(head), (std::vector<std::string>{"meta", "meta", "meta", "style", "title"}));
    EXPECT_TRUE(contains(created.html, "<title>Hello &amp; &lt;you&gt;</title>")) << created.html;

    Node const body = child(html, "body");
    EXPECT_EQ(children(body), (std::vector<std::string>{"table", "img"}));
    EXPECT_EQ(attribute(body, "data-doc"), "1");
    std::string const bodyStyle = attribute(body, "style");
    EXPECT_TRUE(contains(bodyStyle, "background-color:#eeeeee")) << bodyStyle;
    EXPECT_TRUE(contains(bodyStyle, "color:#010101")) << bodyStyle;

    // body table > tr > td > container table > tr > td (the main cell).
    Node const container = child(child(child(child(body, "table"), "tr"), "td"), "table");
    EXPECT_EQ(attribute(container, "class"), "container");
    Node const cell = child(child(container, "tr"), "td");
    EXPECT_EQ(attribute(cell, "data-content"), "2");
    std::string const cellStyle = attribute(cell, "style");
    for (char const* part : {"background-color:#ffffff", "border:1px solid red", "padding:0px"}) {
        EXPECT_TRUE(contains(cellStyle, part)) << part << " in " << cellStyle;
    }
    EXPECT_TRUE(children(cell).empty());

    // The pixel comes last, with its attributes in this order.
    std::vector<Node> const images = pixels(created);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(contains(created.html, R"(<img src="http://t.example/p.gif" width="1" height="1" alt="")"))
        << created.html;
}

TEST(HTMLCreator, WhenThePixelIsAdded)
{
    struct Case {
        char const* label;
        char const* force;
        bool picture;
        unsigned flags;
        bool pixel;
    };
    Case const cases[] = {
        {"picture, force false", "false", true, 0, false},
        {"picture, force the string no", "\"no\"", true, 0, true},
        {"picture, force the empty string", "\"\"", true, 0, true},
        {"picture, force 0.9", "0.9", true, 0, false},
        {"picture, force 2", "2", true, 0, true},
        {"picture, force null", "null", true, 0, false},
        {"picture, flag 4", "false", true, Quillmere::Responsive::OutputFlags::embed, true},
        {"no picture", "false", false, 0, true},
    };
    for (Case const& test : cases) {
        std::string const blocks =
            test.picture ? R"({"type":"image","src":"http://i.example/a.png"})" : R"({"type":"spacer"})";
        Document const document = read(R"({"tracking":{"pixel":"http://t.example/p.gif","force":)" +
                                       std::string(test.force) + R"(},"content":{"blocks":[)" + blocks + "]}}");
        ServedResources resources;
        Created const created = create(document, test.flags, resources);
        EXPECT_TRUE(created.problems.empty()) << test.label;
        EXPECT_EQ(pixels(created).size(), test.pixel ? 1u : 0u) << test.label;
    }

    // Without a pixel address nothing is written, whatever the rule says.
    ServedResources resources;
    Created const none = create(read(R"({"tracking":{"force":true},"content":{"blocks":[]}})"), 0, resources);
    EXPECT_TRUE(pixels(none).empty());
}

TEST(HTMLCreator, TheBuiltInStylesheet)
{
    // Inlined by default: the container table gets the width of the grid and
    // the head only the media queries; flag 2 inlines nothing and the head
    // carries the whole stylesheet.
    ServedResources resources;
    Document const document = read(R"({"content":{"blocks":[{"type":"spacer"}]}})");

    Created const inlined = create(document, 0, resources);
    Node const body = child(child(inlined.document, "html"), "body");
    Node const container = child(child(child(child(body, "table"), "tr"), "td"), "table");
    EXPECT_TRUE(contains(attribute(container, "style"), "width:580px")) << attribute(container, "style");
    std::string const style = inlined.html.substr(inlined.html.find("<style"));
    EXPECT_EQ(style.find("<style rel=\"stylesheet\" type=\"text/css\">@media"), 0u) << style.substr(0, 80);
    EXPECT_FALSE(contains(style.substr(0, style.find("</style>")), "#outlook a"));

    Created const plain = create(document, Quillmere::Responsive::OutputFlags::notInlined, resources);
    Node const plainBody = child(child(plain.document, "html"), "body");
    Node const plainContainer = child(child(child(child(plainBody, "table"), "tr"), "td"), "table");
    EXPECT_EQ(attribute(plainContainer, "style"), "(none)");
    EXPECT_TRUE(contains(plain.html, "#outlook a{padding:0}"));
}

TEST(HTMLCreator, ProblemsStopTheHtmlUnlessForced)
{
    // A picture that fails to load: without force nothing is written; with
    // force the document is complete and the problem is reported all the
    // same.
    Document const document = read(R"({"content":{"blocks":[{"type":"spacer"},
        {"type":"image","src":"http://i.example/a.png"},{"type":"text","content":"after"}]}})");
    for (unsigned flags : {0u, Quillmere::Responsive::OutputFlags::lenient}) {
        ServedResources resources;
        resources.failing.push_back("http://i.example/a.png");
        Created const created = create(document, flags, resources);
        ASSERT_TRUE(created.completed);
        EXPECT_EQ(created.problems, std::vector<std::string>{"Image: Invalid image http://i.example/a.png"});
        if (flags == 0) {
            EXPECT_TRUE(created.document.empty()) << created.html;
        } else {
            EXPECT_TRUE(contains(created.html, "after")) << created.html;
            EXPECT_TRUE(contains(created.html, "i.example/a.png")) << created.html;
        }
    }
}

TEST(HTMLCreator, AddressesInProblemsWithoutUserInformation)
{
    // Every kind of block that loads names what failed without the user
    // information of its address.
    struct Case {
        char const* kind;
        std::string block;
        char const* start;
    };
    std::string const address = "http://ann:secret@x.example/item";
    Case const cases[] = {
        {"image", R"({"type":"image","src":")" + address + "\"}", "Image: "},
        {"html content", R"({"type":"html","url":")" + address + "\"}", "HTML: "},
        {"feed", R"({"type":"feed","url":")" + address + "\"}", "Feed: "},
        {"import", R"({"type":"import","url":")" + address + "\"}", "Import: "},
        {"video", R"({"type":"video","url":")" + address + "\"}", "Video: "},
    };
    for (Case const& test : cases) {
        ServedResources resources;
        resources.picture.clear();
        Created const created =
            create(read(R"({"content":{"blocks":[)" + test.block + "]}}"), 0, resources);
        ASSERT_FALSE(created.problems.empty()) << test.kind;
        for (std::string const& problem : created.problems) {
            EXPECT_EQ(problem.rfind(test.start, 0), 0u) << test.kind << ": " << problem;
            EXPECT_FALSE(contains(problem, "secret")) << test.kind << ": " << problem;
            EXPECT_TRUE(contains(problem, "x.example/item")) << test.kind << ": " << problem;
        }
    }
}

TEST(HTMLCreator, RawHtmlDocuments)
{
    ServedResources resources;
    // A fragment is parsed as a whole document: the parser supplies the
    // html and body elements.
    Created const created = create(read(R"({"content":"<p>Hi {$name}</p>"})", R"({"name":"Ann"})"), 0, resources);
    EXPECT_TRUE(created.problems.empty());
    Node const body = child(child(created.document, "html"), "body");
    EXPECT_EQ(children(body), std::vector<std::string>{"p"});
    EXPECT_TRUE(contains(created.html, "<p>Hi Ann</p>")) << created.html;

    // Not personalised: the content is parsed as written.
    Created const plain = create(read(R"({"content":"<b>{$name}</b>"})"), 0, resources);
    EXPECT_TRUE(contains(plain.html, "<b>{$name}</b>")) << plain.html;
}

TEST(HTMLCreator, RawHtmlWithProblemsIsWrittenOnlyUnderForce)
{
    // A raw-HTML document follows the rule of every document: a problem
    // without force leaves no page; with force the page is written. The
    // problems come from the document's own link rules (reported under
    // force too) and from the load of an item that is not part of the page
    // (under force such an item is left out silently).
    struct Case {
        char const* label;
        char const* members;
        char const* problem; // how the one problem starts
        bool forcedToo;      // whether force still reports it
    };
    Case const cases[] = {
        {"link rule", R"("rewrite":{"links":[{"regex":"(open"}]})", "Document: link rule 1: ", true},
        {"embedded item", R"("embedded":[{"url":"http://x.example/e.png","id":"<e@x.example>","name":"e.png"}])",
         "Embedded: Unable to retrieve item http://x.example/e.png", false},
    };
    for (Case const& test : cases) {
        Document const document =
            read("{" + std::string(test.members) + R"(,"content":"<p>Hi {$name}</p>"})", R"({"name":"Ann"})");
        for (unsigned flags : {0u, Quillmere::Responsive::OutputFlags::lenient}) {
            ServedResources resources;
            resources.failing.push_back("http://x.example/e.png");
            Created const created = create(document, flags, resources);
            std::string const label = std::string(test.label) + " flags " + std::to_string(flags);
            ASSERT_TRUE(created.completed) << label;
            if (flags == 0 || test.forcedToo) {
                ASSERT_EQ(created.problems.size(), 1u) << label;
                EXPECT_EQ(created.problems[0].rfind(test.problem, 0), 0u) << label << ": " << created.problems[0];
            } else {
                EXPECT_TRUE(created.problems.empty()) << label << ": " << created.problems.front();
            }
            if (flags == 0) {
                EXPECT_TRUE(created.document.empty()) << label << ": " << created.html;
            } else {
                EXPECT_TRUE(contains(created.html, "<body><p>Hi Ann</p></body>")) << label << ": " << created.html;
            }
        }
    }
}

TEST(HTMLCreator, DisabledBlocksAreLeftOut)
{
    // A block for the web version only is neither laid out nor asked for
    // its parts; with flag 64 it is, and the mail-only block is not.
    std::string const text = R"({"content":{"blocks":[
        {"type":"text","content":"mail","visibility":{"client":"mailonly"}},
        {"type":"image","src":"http://i.example/web.png","visibility":{"client":"webonly"}}]}})";
    using Quillmere::Responsive::OutputFlags::embed;
    using Quillmere::Responsive::OutputFlags::webVersion;
    struct Case {
        unsigned flags;
        bool mail;
        bool web;
    };
    for (Case const& test : {Case{embed, true, false}, Case{embed | webVersion, false, true}}) {
        ServedResources resources;
        Created const created = create(read(text), test.flags, resources);
        EXPECT_TRUE(created.problems.empty()) << test.flags;
        EXPECT_EQ(contains(created.html, ">mail<"), test.mail) << test.flags;
        EXPECT_EQ(contains(created.html, "web.png"), test.web) << test.flags;
        // A picture of web output is linked, never embedded.
        std::optional<Errors> problems;
        Quillmere::Responsive::MIME const message(&resources, read(text), test.flags,
                                                  [&problems](MIME*, Errors const& found) { problems = found; });
        ASSERT_TRUE(problems) << test.flags;
        EXPECT_TRUE(problems->empty()) << test.flags;
        EXPECT_TRUE(message.embedded().empty()) << test.flags;
    }
}

TEST(HTMLCreator, TheMessageBuildEmbedsWhatTheHtmlShows)
{
    // With flag 4 the picture goes into the message under its Content-ID,
    // once, as the loaded bytes (no copy), and the message's HTML points at
    // it.
    std::string const address = "http://i.example/a.png";
    ServedResources resources;
    std::optional<Errors> problems;
    MIME const message(&resources, read(R"({"content":{"blocks":[{"type":"image","src":")" + address + R"("}]}})"),
                       Quillmere::Responsive::OutputFlags::embed,
                       [&problems](MIME*, Errors const& found) { problems = found; });
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->empty());
    ASSERT_EQ(message.embedded().size(), 1u);
    Quillmere::Mime::ContentID const id = Quillmere::Mime::ContentID::of(address);
    Quillmere::Mime::Object const* part = message.findEmbedded(id);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::string(part->body().data(), part->body().size()), ServedResources::gradient());
    EXPECT_TRUE(message.keeps(part->body().data(), part->body().size()));
    EXPECT_EQ(std::count(message.texts().begin(), message.texts().end(), ServedResources::gradient()), 0);
    ASSERT_NE(message.html(), nullptr);
    EXPECT_TRUE(contains(message.html(), "src=\"" + id.cid() + "\"")) << message.html();
}

TEST(HTMLCreator, CompletesWhenTheLastLoadCallsBack)
{
    // Loads that answer later: the HTML is written from the last callback,
    // not when it is asked for.
    ResponsiveTest::TestResources resources;
    resources.deferred = true;
    resources.serve("http://i.example/a.png", ResponsiveTest::png(40, 30), "image/png");
    Document const document = read(R"({"content":{"blocks":[{"type":"image","src":"http://i.example/a.png"}]}})");
    Quillmere::Responsive::Result const result(document.implementation(), &resources, 0,
                                               document.implementation()->data());
    std::optional<std::string> html;
    std::vector<std::string> problems;
    result.html([&](Quillmere::Html::Dom::Document&& written, std::list<std::string> const& found) {
        html = written.html(false);
        problems.assign(found.begin(), found.end());
    });
    EXPECT_FALSE(html);
    resources.answer();
    ASSERT_TRUE(html);
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(contains(*html, "width=\"40\"")) << *html;
}
