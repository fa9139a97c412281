// The skeleton of a generated document: the root, the head with its metas,
// the built-in stylesheet chosen by version and output flags, and the title;
// the body's tables around the layout cell; and the writer that lays the
// blocks out in that cell and contains a block that fails while it writes.

#include "html/document.h"
#include "html/element.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/advancedproperties.h"
#include "responsive/background.h"
#include "responsive/bodytag.h"
#include "responsive/generator.h"
#include "responsive/headtag.h"
#include "responsive/htmltag.h"
#include "responsive/maintabletag.h"
#include "responsive/stylesheet.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Html::Dom::Document;
using Quillmere::Responsive::AdvancedProperties;
using Quillmere::Responsive::Background;
using Quillmere::Responsive::BodyTag;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::HeadTag;
using Quillmere::Responsive::HtmlTag;
using Quillmere::Responsive::MainTableTag;
using Quillmere::Responsive::Stylesheet;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;

namespace {

// A table whose texts name the entry and the form they stand for.
Stylesheet const& stylesheets()
{
    using Entry = Stylesheet::Version;
    using Helper = Entry::Helper;
    // Entry for a version without separate media queries: the second pair of texts is empty, so
    // the first pair is what gets written. "R" marks the text given when flag 1 is set, "C" the
    // one given without it; old("17") therefore yields "R17" or "C17".
    auto const old = [](std::string name) { return Entry(Helper("R" + name, "C" + name), Helper("", "")); };
    // Entry for a version that has both forms. The suffix "whole" or "media" shows in the output
    // which pair was picked, and the letter in front shows which half of it.
    auto const split = [](std::string name) {
        return Entry(Helper("R" + name + " whole", "C" + name + " whole"),
                     Helper("R" + name + " media", "C" + name + " media"));
    };
    // Built once and handed out by reference, so it outlives the documents made from it. The
    // arguments go by rising version, 17, 18, 19, 26, 27, 28, and each name must match its
    // position, as the expected texts below rely on it.
    static Stylesheet const table(old("17"), old("18"), old("19"), split("26"), split("27"), split("28"));
    return table;
}

// Gives the text of a whole document that has a head and no body.
std::string head(std::string const& title, uint64_t version, unsigned flags)
{
    Document document(nullptr, nullptr);
    {
        // The inner block ends the life of the root before content() is called, and the head,
        // being a temporary, is gone even earlier. The text is thus read from a finished document.
        HtmlTag html(document);
        HeadTag(html, title, Version(version), flags, stylesheets());
    }
    return document.content();
}

// The style text a head carries.
std::string style(uint64_t version, unsigned flags)
{
    // The title plays no part in the choice of the stylesheet, so an empty one will do.
    std::string const text = head("", version, flags);
    std::string const open = "<style rel=\"stylesheet\" type=\"text/css\">";
    size_t const from = text.find(open);
    size_t const to = text.find("</style>");
    // The marked fallback matches none of the expected style texts and puts the complete document
    // into the failure message.
    if (from == std::string::npos || to == std::string::npos) return "(no style) " + text;
    // The search began at the opening tag, so its length is added to the start and taken off the
    // length; what remains is the bare text, such as "C28 media".
    return text.substr(from + open.size(), to - from - open.size());
}

// Writes a paragraph with its name.
class Marker : public Generator {
public:
    // The pointer is kept without a copy, so the name must live as long as the marker; string
    // literals do.
    explicit Marker(char const* name, bool enabled = true) : _name(name), _enabled(enabled) {}
    void outerrow(Quillmere::Html::Dom::Element& parent) const override { parent.append("p", _name); }
    // Ignores the output flags: a marker is on or off for good, which lets a case place a disabled
    // block among enabled ones.
    bool enabled(unsigned) const override { return _enabled; }

private:
    char const* _name;
    bool _enabled;
};

// Writes half a block, then fails.
class Broken : public Generator {
public:
    // The argument chooses what is thrown: a std::runtime_error with a message, or a plain int.
    explicit Broken(bool standard = true) : _standard(standard) {}
    void outerrow(Quillmere::Html::Dom::Element& parent) const override
    {
        // The table is a child of the parent before anything is thrown. The writer therefore has a
        // real fragment, with style, row and cell, to take away again.
        Quillmere::Html::Dom::Element table(parent, "table");
        table.css("width", "10px");
        table.append("tr").append("td", "half");
        if (_standard) throw std::runtime_error("Probe: broken");
        // An int is no std::exception and has no what(), so a handler for standard exceptions does
        // not match it and no message can be had from it.
        throw 42;
    }

private:
    bool _standard;
};

// What one call of the writer left behind: its return value, the markup inside the layout cell,
// and the reported problems in the order they came.
struct Written {
    bool complete;
    std::string cell;
    std::vector<std::string> problems;
};

// Runs the generators in a fresh document whose settings are all empty and cuts the content of the
// layout cell out of the result.
Written write(MainTableTag::Generators const& generators, unsigned flags)
{
    Written result;
    Document document(nullptr, nullptr);
    {
        HtmlTag html(document);
        BodyTag body(html);
        MainTableTag cell(body, AdvancedProperties(json("{}")), Background(json("{}")), Background(json("{}")));
        // A row written before stays whatever happens after.
        cell.append("hr");
        // The callback fills the result by reference, so a problem reported during the writing is
        // kept even when the blocks themselves are dropped.
        result.complete =
            cell.write(generators, flags, [&](std::string const& text) { result.problems.push_back(text); });
    }
    std::string const text = document.content();
    // This matches a container table without a style and a cell without attributes, which holds
    // because the three settings above are "{}". With a background or css the marker would not be
    // found.
    std::string const open = "<table class=\"container\" align=\"center\"><tr><td>";
    size_t const from = text.find(open);
    // Searched from the end, because a block may write tables of its own; the last match is the
    // end of the container and body tables.
    size_t const to = text.rfind("</td></tr></table></td></tr></table>");
    // If either marker is missing, the whole document takes the place of the cell, so the
    // comparison fails with the text in view.
    result.cell = from == std::string::npos || to == std::string::npos
                      ? text
                      : text.substr(from + open.size(), to - from - open.size());
    return result;
}

} // namespace

TEST(DocumentSkeleton, Head)
{
    EXPECT_EQ(head("Offers & more", 28, 0),
              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
              "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
              "<meta name=\"viewport\" content=\"width=device-width\">"
              "<!--[if !mso]><!-- --><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\"><!--<![endif]-->"
              "<style rel=\"stylesheet\" type=\"text/css\">C28 media</style>"
              "<title>Offers &amp; more</title></head></html>");
    // An empty subject still gives a title element.
    EXPECT_NE(head("", 28, 0).find("<title></title></head>"), std::string::npos);
}

TEST(DocumentSkeleton, StylesheetByVersionAndFlags)
{
    struct Case {
        uint64_t version;
        unsigned flags;
        char const* style;
    };
    // The rows fix three rules. The version takes the first entry not below it, so 20 gives 26, 0
    // gives 17, and 1000 falls back to the last entry, 28. Flag 1 picks "R" over "C". Flag 2 or 16
    // picks the whole text over the media one, so 1 | 2 gives "R28 whole".
    Case const cases[] = {
        {0, 0, "C17"},
        {17, 0, "C17"},
        {17, 1, "R17"},
        // Entries without separate media queries always give the whole text.
        {18, 0, "C18"},
        {19, 1, "R19"},
        {20, 0, "C26 media"},
        {26, 1, "R26 media"},
        {26, 2, "C26 whole"},
        {27, 16, "C27 whole"},
        {27, 0, "C27 media"},
        {28, 0, "C28 media"},
        {28, 1 | 2, "R28 whole"},
        {28, 1 | 16, "R28 whole"},
        {1000, 0, "C28 media"},
        // Flags the head does not look at change nothing.
        {28, 4 | 8 | 32 | 64, "C28 media"},
    };
    for (Case const& test : cases)
        EXPECT_EQ(style(test.version, test.flags), test.style) << test.version << " flags " << test.flags;
}

TEST(DocumentSkeleton, StyleTextIsWrittenAsItIs)
{
    using Entry = Stylesheet::Version;
    // Only one of the four texts is filled, the one for flags 0 without separate media queries.
    // The ">" in it would come out as "&gt;" if the style were escaped as the title is.
    Entry const entry(Entry::Helper("", "td>p{a:b}"), Entry::Helper("", ""));
    Document document(nullptr, nullptr);
    {
        HtmlTag html(document);
        Quillmere::Html::Dom::Element head(html, "head");
        entry.embed(head, 0);
    }
    EXPECT_EQ(document.content(), "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                  "<style rel=\"stylesheet\" type=\"text/css\">td>p{a:b}</style></head></html>");
}

TEST(DocumentSkeleton, BodyTables)
{
    struct Case {
        char const* label;
        char const* document;
        char const* content;
        char const* body;
    };
    // The document's background goes to the outer table and the content's to the inner one. In the
    // second case the content names "#000" in its css and "#fff" as its background, and the
    // background wins.
    Case const cases[] = {
        {"no settings", "{}", "{}",
         "<body><table class=\"body\"><tr><td valign=\"top\"><table class=\"container\" align=\"center\"><tr>"
         "<td style=\"padding:0px;\"></td></tr></table></td></tr></table></body>"},
        {"backgrounds and content settings", R"({"backgroundColor":"#eee"})",
         R"({"css":{"width":"600px","background-color":"#000"},"attributes":{"bgcolor":"#fff"},"background":{"color":"#fff"}})",
         "<body><table class=\"body\" style=\"background-color:#eee;\"><tr><td valign=\"top\">"
         "<table class=\"container\" align=\"center\" bgcolor=\"#fff\" "
         "style=\"background-color:#fff;width:600px;\"><tr>"
         "<td style=\"padding:0px;\"></td></tr></table></td></tr></table></body>"},
    };
    for (Case const& test : cases) {
        Document document(nullptr, nullptr);
        {
            HtmlTag html(document);
            BodyTag body(html);
            auto const content = json(test.content);
            MainTableTag cell(body, AdvancedProperties(content), Background(json(test.document)), Background(content));
            // Styles set on the layout cell land on the inner td and not on the table around it.
            cell.css("padding", "0px");
        }
        EXPECT_EQ(document.content(),
                  std::string("<html xmlns=\"http://www.w3.org/1999/xhtml\">") + test.body + "</html>")
            << test.label;
    }
}

// A block that fails while it writes itself leaves no half-written row: it
// becomes a problem, and without output flag 8 nothing of this writing stays.
TEST(DocumentSkeleton, BlockThatFailsWhileWriting)
{
    // Blocks are shared between the cases, and broken even appears twice in one list; that works
    // because outerrow() is const and keeps no state.
    auto const a = std::make_shared<Marker>("A");
    auto const b = std::make_shared<Marker>("B");
    auto const hidden = std::make_shared<Marker>("hidden", false);
    auto const broken = std::make_shared<Broken>();
    struct Case {
        char const* label;
        MainTableTag::Generators generators;
        unsigned flags;
        bool complete;
        char const* cell;
        std::vector<std::string> problems;
    };
    // A null entry and a disabled block are passed over without a problem and still count as
    // complete. Without flag 8 one failure also removes "A", which was already written, while the
    // "hr" from before the call stays. With flag 8 the other blocks stay, and the same block
    // failing twice is reported twice.
    std::vector<Case> const cases = {
        {"all written", {a, nullptr, hidden, b}, 0, true, "<hr><p>A</p><p>B</p>", {}},
        {"dropped without flag 8", {a, broken, b}, 0, false, "<hr>", {"Probe: broken"}},
        {"kept with flag 8",
         {a, broken, b, broken},
         8,
         false,
         "<hr><p>A</p><p>B</p>",
         {"Probe: broken", "Probe: broken"}},
        {"an exception of another kind",
         {a, std::make_shared<Broken>(false)},
         8,
         false,
         "<hr><p>A</p>",
         {"Layout: a block failed without a reason"}},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        Written const written = write(test.generators, test.flags);
        EXPECT_EQ(written.complete, test.complete);
        EXPECT_EQ(written.cell, test.cell);
        EXPECT_EQ(written.problems, test.problems);
    }
}

// The same with real blocks: a label that fails for this recipient.
TEST(DocumentSkeleton, LabelThatFailsWhileWriting)
{
    Karvolin::Data data;
    data.assign("zero", Karvolin::VariantValue(0L));
    auto const text = ResponsiveTest::block(R"({"type":"text","content":"Hello"})")->personalize(&data);
    auto const link = ResponsiveTest::block(R"({"type":"link","label":"{1 / $zero}"})")->personalize(&data);

    // The division fails when the link is written, after both blocks were prepared, so it arrives
    // as a problem of the writer. The text block is dropped along with it.
    Written const strict = write({text->prepare(nullptr, 0), link->prepare(nullptr, 0)}, 0);
    EXPECT_FALSE(strict.complete);
    EXPECT_EQ(strict.cell, "<hr>");
    EXPECT_EQ(strict.problems, std::vector<std::string>{"Personalization: RunTimeError: Division by zero"});

    auto const again = ResponsiveTest::block(R"({"type":"link","label":"{1 / $zero}"})")->personalize(&data);
    // Flag 8 goes to prepare() as well as to the writer. The label then falls back to its source
    // and nothing is thrown, so the result is complete, unlike a block that throws under flag 8.
    Written const lenient = write({text->prepare(nullptr, 8), again->prepare(nullptr, 8)}, 8);
    EXPECT_TRUE(lenient.complete);
    EXPECT_NE(lenient.cell.find(">Hello</td>"), std::string::npos);
    EXPECT_NE(lenient.cell.find(">{1 / $zero}</a>"), std::string::npos) << lenient.cell;
}
