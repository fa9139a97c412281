// Setting the HTML version from a DOM (Message::html(dom, format)), which
// writes the DOM straight into the message, against the way round a text
// (html(dom.html(format))): the same part, the same text read back, the same
// image sources pointed at embedded items, and the same message written.

#include "helpers.h"

#include "html/document.h"
#include "mail/message.h"
#include "mime/contentid.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using MailTest::payload;
using Quillmere::Html::Dom::Document;
using Quillmere::Mime::ContentID;

namespace {

std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\x02');

// A document parsed from `html` as UTF-8.
Document parsed(std::string const& html)
{
    return Document(html.data(), html.size(), "utf-8", true);
}

// The HTML part as written into the message, from its header to its end.
std::string htmlPart(MailTest::Message const& message)
{
    return message._htmlPart != nullptr ? MailTest::written(*message._htmlPart) : "(none)";
}

} // namespace

TEST(MailHtmlWrite, TheDomWrittenStraightIsTheTextSetFromIt)
{
    ASSERT_TRUE(Quillmere::XML::available());
    // Pages as the document engine makes them and as they come: a document
    // type, text beyond ASCII (written as references), an escaped comment,
    // a long line that quoted-printable cuts, a CR in an attribute, none.
    std::string const longLine(300, 'x');
    std::vector<std::string> const pages = {
        "<!DOCTYPE html><html><head><title>T</title></head><body><p>Hello</p></body></html>",
        "<html><body><p>Caf\xC3\xA9 &amp; cr\xC3\xA8me \xE2\x80\x94 5 &gt; 3</p><!-- a -- b --></body></html>",
        "<html><body><p title=\"a\rb\">" + longLine + "</p><table><tr><td>=</td></tr></table></body></html>",
        "",
    };
    for (std::string const& page : pages) {
        for (bool format : {false, true}) {
            std::string const label = page.substr(0, 40) + (format ? " (formatted)" : "");
            Document const dom = parsed(page);
            MailTest::Message straight;
            straight.text("plain", 5, true);
            straight.html(dom, format);
            MailTest::Message round;
            round.text("plain", 5, true);
            round.html(dom.html(format));

            ASSERT_NE(straight.html(), nullptr) << label;
            EXPECT_EQ(std::string(straight.html()), dom.html(format)) << label;
            EXPECT_EQ(htmlPart(straight), htmlPart(round)) << label;
            EXPECT_EQ(payload(*straight._htmlPart), payload(*round._htmlPart)) << label;
            EXPECT_EQ(MailTest::tree(*straight.object()), MailTest::tree(*round.object())) << label;
        }
    }
}

TEST(MailHtmlWrite, SourcesThatNameAnItemPointAtIt)
{
    // Items first, as the document engine adds them: a source that names
    // one is pointed at it, whichever way the HTML came.
    Document const dom = parsed("<html><body><img src=\"logo.png\"><img src=\"cid:kept@x\"></body></html>");
    for (bool straight : {true, false}) {
        MailTest::Message message;
        message.embed(ContentID(7), "logo.png", png.data(), png.size(), "image/png");
        if (straight) {
            message.html(dom, false);
        } else {
            message.html(dom.html(false));
        }
        std::string const html = message.html();
        EXPECT_NE(html.find("src=\"" + ContentID(7).cid() + "\""), std::string::npos) << straight << html;
        EXPECT_EQ(html.find("logo.png"), std::string::npos) << straight << html;
        EXPECT_NE(html.find("cid:kept@x"), std::string::npos) << straight << html;
    }
}

TEST(MailHtmlWrite, ANewHtmlReplacesTheLast)
{
    // One message after another on this thread, and a second HTML for the
    // same message: each text is read back whole, in a part of its own
    // size, whatever the thread wrote before.
    std::string const large = "<html><body>" + std::string(200000, 'y') + "</body></html>";
    std::string const small = "<html><body><p>small</p></body></html>";
    for (std::string const& first : {large, small, large}) {
        MailTest::Message message;
        Document const one = parsed(first);
        message.html(one, false);
        EXPECT_EQ(std::string(message.html()), one.html(false));
        Document const two = parsed(first == small ? large : small);
        message.html(two, false);
        EXPECT_EQ(std::string(message.html()), two.html(false));
        EXPECT_EQ(payload(*message._htmlPart), two.html(false));
    }
}

TEST(MailHtmlWrite, RawTextKeepsItsCharacters)
{
    // The part is declared UTF-8: where HTML decodes no references (style,
    // script, comments), the characters stay as they are; in text they are
    // written as references, as always. So whether the DOM is written
    // straight or read again to point a source at an item.
    std::string const page =
        "<html><head><style>p{font-family:\"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91\"}</style>"
        "<script>x=\"\xC3\xA9\"</script></head><body><!-- caf\xC3\xA9 --><p>\xC3\xA9<img src=\"logo.png\"></p>"
        "</body></html>";
    for (bool item : {false, true}) {
        Document const dom = parsed(page);
        MailTest::Message message;
        if (item) message.embed(ContentID(7), "logo.png", png.data(), png.size(), "image/png");
        message.html(dom, false);
        ASSERT_NE(message.html(), nullptr);
        std::string const html = message.html();
        EXPECT_NE(html.find("font-family:\"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91\""), std::string::npos)
            << html;
        EXPECT_NE(html.find("x=\"\xC3\xA9\""), std::string::npos) << html;
        EXPECT_NE(html.find("<!-- caf\xC3\xA9 -->"), std::string::npos) << html;
        EXPECT_NE(html.find("<p>&eacute;<img"), std::string::npos) << html;
        EXPECT_EQ(html.find("src=\"logo.png\"") == std::string::npos, item) << html;
    }
}
