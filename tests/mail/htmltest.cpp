#include "helpers.h"

#include "filter/python.h"
#include "html/attribute.h"
#include "mail/message.h"
#include "mime/contentid.h"
#include "xml/arena.h"
#include "xml/releases.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using MailTest::payload;
using Quillmere::Html::Dom::Node;
using Quillmere::Mime::ContentID;

namespace {

std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\x02');

size_t count(std::string const& text, std::string const& needle)
{
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

std::string attribute(Node const& node, char const* name)
{
    Quillmere::Html::Dom::Attribute const attribute = node.attribute(name);
    return attribute.value() != nullptr ? attribute.value() : "";
}

} // namespace

TEST(MailHtml, ImageSourcesPointAtEmbeddedItems)
{
    std::string const html = "<html><body><img src=\"logo.png\"><img src=\"images/logo.png\">"
                             "<img src=\"LOGO.png\"><img src=\"logo.pn\"><img src=\"logo.png\"></body></html>";
    ContentID const id(42);
    std::string const cid = "src=\"" + id.cid() + "\"";
    ASSERT_EQ(id.cid().compare(0, 4, "cid:"), 0);
    ASSERT_EQ(id.cid().find('<'), std::string::npos);

    // The item first, then the HTML: the setter points the sources.
    MailTest::Message later;
    EXPECT_FALSE(later.embed(id, "logo.png", png.data(), png.size(), "image/png"));
    later.html(html.data(), html.size(), false);
    // The HTML first, then the item: embed points them and says so.
    MailTest::Message earlier;
    earlier.html(html.data(), html.size(), false);
    EXPECT_TRUE(earlier.embed(id, "logo.png", png.data(), png.size(), "image/png"));
    // A nameless item points nothing.
    EXPECT_FALSE(earlier.embed(ContentID(43), nullptr, png.data(), png.size(), "image/png"));

    for (MailTest::Message* message : {&later, &earlier}) {
        std::string const result = message->html();
        EXPECT_EQ(count(result, cid), 2u) << result;
        // Sources that differ by a letter's case or a character stay.
        for (char const* kept : {"src=\"images/logo.png\"", "src=\"LOGO.png\"", "src=\"logo.pn\""}) {
            EXPECT_EQ(count(result, kept), 1u) << kept << " in " << result;
        }
        // The HTML part holds what html() answers once the object is fetched.
        EXPECT_EQ(payload(*message->object()->body().parts().front()), result);
    }
    // The caller's buffer is left as it was.
    EXPECT_EQ(count(html, "cid:"), 0u);
}

TEST(MailHtml, ARepeatedContentIdPointsItsNameAtTheHeldItem)
{
    // A repeat adds no part, yet the name it gives is a name of the item:
    // sources that name it point at the one part, whether the HTML comes
    // before or after. Ejecting the item forgets the name with it.
    std::string const html = "<html><body><img src=\"a.png\"><img src=\"b.png\"><img src=\"c.png\"></body></html>";
    ContentID const id(61);
    ContentID const other(62);
    std::string const cid = "src=\"" + id.cid() + "\"";

    MailTest::Message earlier;
    earlier.html(html.data(), html.size(), false);
    EXPECT_TRUE(earlier.embed(id, "a.png", png.data(), png.size(), "image/png"));
    EXPECT_TRUE(earlier.embed(id, "b.png", png.data(), png.size(), "image/png"));
    EXPECT_FALSE(earlier.embed(id, "d.png", png.data(), png.size(), "image/png"));

    MailTest::Message later;
    later.embed(id, "a.png", png.data(), png.size(), "image/png");
    later.embed(id, "b.png", png.data(), png.size(), "image/png");
    later.embed(other, "c.png", png.data(), png.size(), "image/png");
    later.html(html.data(), html.size(), false);

    for (MailTest::Message* message : {&earlier, &later}) {
        EXPECT_EQ(message->embedded().size(), message == &earlier ? 1u : 2u);
        std::string const result = message->html();
        EXPECT_EQ(count(result, cid), 2u) << result;
    }
    EXPECT_EQ(count(later.html(), "src=\"" + other.cid() + "\""), 1u) << later.html();

    // Once the item is gone, neither of its names points anywhere.
    later.eject(id);
    later.embed(ContentID(63), "c.png", png.data(), png.size(), "image/png");
    later.html(html.data(), html.size(), false);
    std::string const result = later.html();
    EXPECT_EQ(count(result, "cid:"), 1u) << result;
    EXPECT_EQ(count(result, "src=\"a.png\""), 1u) << result;
    EXPECT_EQ(count(result, "src=\"b.png\""), 1u) << result;
}

TEST(MailHtml, UnnamedItemIsTheTargetOfAnEmptySource)
{
    std::string const html = "<html><body><img src=\"\"><img src=\"a.png\"></body></html>";
    MailTest::Message message;
    message.embed(ContentID(5), nullptr, png.data(), png.size(), "image/png");
    message.html(html.data(), html.size(), true);
    std::string const result = message.html();
    EXPECT_EQ(count(result, "src=\"" + ContentID(5).cid() + "\""), 1u) << result;
    EXPECT_EQ(count(result, "src=\"a.png\""), 1u) << result;
}

TEST(MailHtml, HtmlWhoseSourcesNameNoItemIsKeptAsSet)
{
    // Pictures named by "cid:" already, a link, a conditional comment and a
    // reference, in markup that a writer would put otherwise; one source
    // holds the item's name in a longer one. With an item present, set
    // before or after the HTML, no source names it, and the HTML part holds
    // the text byte for byte as it was set.
    std::string const html = "<HTML><BODY><IMG SRC=cid:a@b ALT=x><a href='http://l.example/?a=1&b=2'>l</a>"
                             "<!--[if mso]><v:fill src=\"logo.png\"/><![endif]--><img src=\"logo.png.bak\">"
                             "<p>caf&eacute;</BODY></HTML>";
    for (bool itemFirst : {true, false}) {
        SCOPED_TRACE(itemFirst);
        MailTest::Message message;
        if (itemFirst) message.embed(ContentID(7), "logo.png", png.data(), png.size(), "image/png");
        message.html(html.data(), html.size(), false);
        if (!itemFirst) {
            EXPECT_FALSE(message.embed(ContentID(7), "logo.png", png.data(), png.size(), "image/png"));
        }
        EXPECT_EQ(message.html(), html);
        EXPECT_EQ(payload(*message.object()->body().parts().front()), html);
    }
}

TEST(MailHtml, SourcesWrittenWithReferencesArePointed)
{
    // The name of the item reaches a source through character references
    // just as well; a reference to another character is another name.
    struct Case {
        char const* source;
        size_t pointed;
    };
    Case const cases[] = {
        {"logo.png", 1},       {"logo&#46;png", 1}, {"&#x6C;ogo.png", 1},
        {"logo.pn&#103;", 1},  {"logo&#8230;png", 0}, {"logo&period;png", 0},
    };
    for (Case const& c : cases) {
        std::string const html = std::string("<html><body><p>&nbsp;</p><img src=\"") + c.source + "\"></body></html>";
        for (bool itemFirst : {true, false}) {
            SCOPED_TRACE(html + (itemFirst ? " item first" : " HTML first"));
            MailTest::Message message;
            if (itemFirst) message.embed(ContentID(8), "logo.png", png.data(), png.size(), "image/png");
            message.html(html.data(), html.size(), false);
            if (!itemFirst) {
                EXPECT_EQ(message.embed(ContentID(8), "logo.png", png.data(), png.size(), "image/png"), c.pointed != 0);
            }
            EXPECT_EQ(count(message.html(), "src=\"" + ContentID(8).cid() + "\""), c.pointed) << message.html();
        }
    }
}

TEST(MailHtml, UntouchedConditionalCommentsKeepTheirBytes)
{
    // An unbalanced body, which the parser would repair on a rewrite.
    std::string const comment = "<!--[if mso]><table><tr><td><a href=\"https://example.com/o\">Outlook</a><![endif]-->";
    std::string const html = "<html><body><a href=\"https://example.com/a\">A</a>" + comment + "</body></html>";
    struct Case {
        char const* label;
        bool change;
    };
    for (Case const c : {Case{"untouched", false}, Case{"changed", true}}) {
        MailTest::Message message;
        message.html(html.data(), html.size(), false);
        std::vector<std::string> seen;
        EXPECT_TRUE(message.hyperlinks([&](Node& node) {
            seen.push_back(attribute(node, "href"));
            if (c.change) node.attribute("href", (attribute(node, "href") + "?t=1").c_str());
        }));
        // The link inside the comment is seen too.
        EXPECT_EQ(seen, (std::vector<std::string>{"https://example.com/a", "https://example.com/o"})) << c.label;
        std::string const result = message.html();
        if (c.change) {
            EXPECT_EQ(count(result, comment), 0u) << result;
            EXPECT_EQ(count(result, "https://example.com/o?t=1"), 1u) << result;
            EXPECT_EQ(count(result, "<!--[if mso]>"), 1u) << result;
        } else {
            EXPECT_EQ(count(result, comment), 1u) << result;
        }
    }
}

TEST(MailHtml, CallbackErrorsLeaveConditionalCommentsAlone)
{
    std::string const comment = "<!--[if mso]><p><a href=\"x\">X</a></p><![endif]-->";
    std::string const html = "<html><body>" + comment + "</body></html>";
    MailTest::Message message;
    message.html(html.data(), html.size(), false);
    EXPECT_TRUE(message.hyperlinks([](Node& node) {
        node.attribute("href", "changed");
        throw std::runtime_error("callback failed");
    }));
    EXPECT_EQ(count(message.html(), comment), 1u) << message.html();
}

TEST(MailHtml, RewrittenConditionalCommentsChangeOnlyInTheirLinks)
{
    // Every link of the comments gets a tracking address. Each expected
    // comment is the old one with the new address written in place of the
    // old, "&" as "&amp;", in the old quotes; nothing else of it changes.
    struct Case {
        char const* label;
        char const* comment;
        char const* expected;
    };
    Case const cases[] = {
        {"one link", R"(<!--[if mso]><a href="https://example.com/o">Outlook</a><![endif]-->)",
         R"(<!--[if mso]><a href="https://t.example/c?id=1&amp;u=https://example.com/o">Outlook</a><![endif]-->)"},
        {"several links",
         R"(<!--[if mso]><p><a href="https://example.com/o">O</a> | )"
         R"(<a class=nav href='https://example.com/p'>P</a></p><![endif]-->)",
         R"(<!--[if mso]><p><a href="https://t.example/c?id=1&amp;u=https://example.com/o">O</a> | )"
         R"(<a class=nav href='https://t.example/c?id=2&amp;u=https://example.com/p'>P</a></p><![endif]-->)"},
        // Closed by a later comment: it must stay open.
        {"nested markup left open",
         R"(<!--[if mso]><table role="presentation"><tr><td><a href="https://example.com/o"><b>O</b></a><![endif]-->)",
         R"(<!--[if mso]><table role="presentation"><tr><td>)"
         R"(<a href="https://t.example/c?id=1&amp;u=https://example.com/o"><b>O</b></a><![endif]-->)"},
        // A background picture (not a link: it stays) and a link on it.
        {"VML background",
         "<!--[if gte mso 9]>\n<v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" "
         "style=\"width:600px;\">\n<v:fill type=\"tile\" src=\"https://example.com/bg.png\" color=\"#7bceeb\" />\n"
         "<v:textbox inset=\"0,0,0,0\"><a href=\"https://example.com/o\">O</a>\n<![endif]-->",
         "<!--[if gte mso 9]>\n<v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" "
         "style=\"width:600px;\">\n<v:fill type=\"tile\" src=\"https://example.com/bg.png\" color=\"#7bceeb\" />\n"
         "<v:textbox inset=\"0,0,0,0\"><a href=\"https://t.example/c?id=1&amp;u=https://example.com/o\">O</a>\n"
         "<![endif]-->"},
        {"text and references",
         R"(<!--[if mso]>Caf&eacute; &amp; more&nbsp;&#160; )"
         R"(<a href="https://example.com/o?a=1&amp;b=2" title="&quot;Go&quot;">go &rarr;</a>)"
         " &#x2014; end <![endif]-->",
         R"(<!--[if mso]>Caf&eacute; &amp; more&nbsp;&#160; )"
         R"(<a href="https://t.example/c?id=1&amp;u=https://example.com/o?a=1&amp;b=2" title="&quot;Go&quot;">)"
         R"(go &rarr;</a> &#x2014; end <![endif]-->)"},
    };
    std::vector<std::string> insides;
    for (auto const& c : cases) {
        std::string const html = "<html><body>" + std::string(c.comment) + "<p>after</p></body></html>";
        MailTest::Message message;
        message.html(html.data(), html.size(), false);
        int links = 0;
        EXPECT_TRUE(message.hyperlinks([&links](Node& node) {
            std::string const address = attribute(node, "href");
            node.attribute("href", ("https://t.example/c?id=" + std::to_string(++links) + "&u=" + address).c_str());
        }));
        std::string const result = message.html();
        EXPECT_EQ(count(result, c.expected), 1u) << c.label << ": " << result;
        size_t const begin = result.find("<!--");
        size_t const end = result.find("<![endif]-->");
        if (begin != std::string::npos && end != std::string::npos) {
            insides.push_back(result.substr(begin, end - begin));
        }
    }

    // Python's HTML reader takes the addresses out of the rewritten insides
    // as they were set.
    std::vector<std::string> const read = FilterTest::python(R"(
from html.parser import HTMLParser
class Links(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []
    def handle_starttag(self, tag, attrs):
        self.found += [value for name, value in attrs if tag == 'a' and name == 'href']
def convert(data):
    text = data.decode()
    links = Links()
    links.feed(text[text.index(']>') + 2:])
    links.close()
    return ' '.join(links.found).encode()
)",
                                                             insides);
    EXPECT_EQ(read, (std::vector<std::string>{
                        "https://t.example/c?id=1&u=https://example.com/o",
                        "https://t.example/c?id=1&u=https://example.com/o "
                        "https://t.example/c?id=2&u=https://example.com/p",
                        "https://t.example/c?id=1&u=https://example.com/o",
                        "https://t.example/c?id=1&u=https://example.com/o",
                        "https://t.example/c?id=1&u=https://example.com/o?a=1&b=2",
                    }));
}

TEST(MailHtml, ImagesAndLinksAreVisited)
{
    std::string const html = "<html><body><img src=\"1.png\"><a href=\"l\"><img src=\"2.png\"></a>"
                             "<IMG SRC=\"3.png\"><p>text</p></body></html>";
    MailTest::Message message;
    message.html(html.data(), html.size(), false);
    std::vector<std::string> images;
    EXPECT_TRUE(message.images([&](Node& node) { images.push_back(attribute(node, "src")); }));
    EXPECT_EQ(images, (std::vector<std::string>{"1.png", "2.png", "3.png"}));
    size_t all = 0;
    EXPECT_TRUE(message.nodes([&all](Node&) {
        ++all;
        return true;
    }));
    EXPECT_GT(all, 6u);

    // Without an HTML part nothing is visited.
    MailTest::Message textOnly;
    textOnly.text("x", 1, true);
    bool called = false;
    auto const visit = [&called](Node&) { called = true; };
    EXPECT_FALSE(textOnly.images(visit));
    EXPECT_FALSE(textOnly.hyperlinks(visit));
    EXPECT_FALSE(textOnly.nodes([&called](Node&) { return called = true; }));
    EXPECT_FALSE(textOnly.inlinize());
    EXPECT_FALSE(called);
    EXPECT_FALSE(textOnly.createDom());
}

TEST(MailHtml, InlinizeWritesTheDocumentsOwnStyles)
{
    std::string const html = "<html><head><style>p { color: red }</style></head><body><p>x</p></body></html>";
    MailTest::Message message;
    message.html(html.data(), html.size(), false);
    message.object();
    EXPECT_TRUE(message.inlinize());
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Modified);
    std::string const result = message.html();
    EXPECT_NE(result.find("<p style=\"color"), std::string::npos) << result;
    EXPECT_NE(result.find("<style>"), std::string::npos) << result;
}

TEST(MailHtml, DomIsReadWithTheCharsetOfThePart)
{
    // "café" in Latin-1: read with the part's charset the é is one
    // character, which the HTML writer gives as a named reference.
    std::string const latin = "<html><body><p>caf\xe9</p></body></html>";
    struct Case {
        char const* contentType;
        char const* expected;
    };
    Case const cases[] = {
        {"text/html; charset=iso-8859-1", "caf&eacute;"},
        {"text/html; charset=windows-1252", "caf&eacute;"},
        // A field that does not parse is read as Latin-1.
        {"text/html charset", "caf&eacute;"},
    };
    for (auto const& c : cases) {
        MailTest::Message message;
        message.html(latin.data(), latin.size(), false);
        message._htmlPart->header().set("Content-Type", c.contentType);
        ASSERT_TRUE(message.createDom()) << c.contentType;
        EXPECT_TRUE(message.nodes([](Node&) { return true; }));
        EXPECT_NE(std::string(message.html()).find(c.expected), std::string::npos)
            << c.contentType << ": " << message.html();
    }
}

TEST(MailHtml, ChangesAfterAFetchMarkTheMessageChanged)
{
    std::string const html = "<html><body><a href=\"x\">x</a></body></html>";
    MailTest::Message message;
    message.html(html.data(), html.size(), false);
    message.object();
    ASSERT_EQ(message.state(), Quillmere::Mail::Message::Unchanged);
    message.hyperlinks([](Node& node) { node.attribute("href", "y"); });
    // The body changes when the DOM is written back: a signature made before
    // would not fit it.
    EXPECT_NE(std::string(message.html()).find("href=\"y\""), std::string::npos) << message.html();
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Modified);
    EXPECT_NE(payload(*message.object()).find("href=\"y\""), std::string::npos);
}

// HTML handed to a message is scanned before its DOM is built: markup the
// nesting scan refuses builds no tree, the visitors see nothing, and the
// message says why, in the words the service uses; the HTML text itself
// stays as it was set. With embedded items the DOM is built when the HTML
// is set, and refused the same way.
TEST(MailHtml, HostileHtmlBuildsNoDom)
{
    auto times = [](std::string const& piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    std::string reopening = "<p>";
    for (int i = 0; i < 999; ++i) reopening += "<b id=" + std::to_string(i) + ">";
    reopening += times("</p><p>x", 1001);
    struct Case {
        char const* label;
        std::string html;
        std::string problem;
    };
    std::vector<Case> const cases = {
        {"deep", "<html><body>" + times("<div>", 20000) + "<img src=\"logo.png\">",
         "HTML: nested too deeply: more than 1000 levels"},
        {"reopening", reopening + "<img src=\"logo.png\">", "HTML: reopens too many elements: more than 100000"},
        {"within the bounds", "<html><body>" + times("<div>", 999) + "<img src=\"logo.png\">", ""},
    };
    ContentID const id(7);
    for (Case const& test : cases) {
        for (bool embedded : {false, true}) {
            SCOPED_TRACE(std::string(test.label) + (embedded ? " embedded" : ""));
            MailTest::Message message;
            if (embedded) message.embed(id, "logo.png", png.data(), png.size(), "image/png");
            message.html(test.html.data(), test.html.size(), false);
            EXPECT_EQ(message.domProblem(), embedded ? test.problem : "");
            size_t images = 0;
            bool const visited = message.images([&images](Node&) { ++images; });
            EXPECT_EQ(visited, test.problem.empty());
            EXPECT_EQ(images, test.problem.empty() ? 1u : 0u);
            EXPECT_EQ(message.domProblem(), test.problem);
            EXPECT_EQ(message.dom() == nullptr, !test.problem.empty());
            // Unread, the HTML goes out as it was set.
            if (!test.problem.empty()) {
                EXPECT_EQ(std::string(message.html()), test.html);
            }
        }
    }
}

TEST(MailHtml, TheDomOfAMessageInAnArenaGoesWithTheArena)
{
    // A message built in a request's arena frees its DOM without a walk:
    // libxml2's release function sees none of the tree's blocks when the
    // message goes, and the arena's reset takes them. Without an arena the
    // tree goes back block by block, as before.
    std::string html = "<html><head><style>p { color: red }</style></head><body>";
    for (int i = 0; i < 40; ++i) {
        html += "<p class=\"c\"><a href=\"https://a.example/" + std::to_string(i) + "\">x</a></p>";
    }
    html += "</body></html>";
    for (bool inArena : {true, false}) {
        SCOPED_TRACE(inArena ? "in an arena" : "without one");
        Quillmere::XML::Arena arena;
        {
            std::optional<Quillmere::XML::Arena::Scope> scope;
            if (inArena) scope.emplace(&arena);
            auto message = std::make_unique<MailTest::Message>();
            message->html(html.data(), html.size(), false);
            ASSERT_TRUE(message->inlinize());
            std::string const written = message->html();
            EXPECT_NE(written.find("style=\"color"), std::string::npos) << written;
            XmlTest::Releases releases;
            message.reset();
            if (inArena) {
                EXPECT_EQ(releases(), 0u);
            } else {
                EXPECT_GT(releases(), 160u);
            }
        }
        arena.reset();
    }
}
