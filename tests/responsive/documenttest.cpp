// A document read from JSON, and its personalised, modified and expanded
// copies: which members make a responsive or a raw-HTML document, what each
// copy shares with its source and what it makes anew, link rules bound to
// the recipient, and the faults of link rules that the build reports.

#include "htmlcreation.h"
#include "karvolin/data.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/element.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/rawhtml.h"
#include "responsive/tracking.h"
#include "responsive/variables.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Document;
using Quillmere::Responsive::DocumentImplementation;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::Image;
using Quillmere::Responsive::ImageModifier;
using Quillmere::Responsive::Variables;
using ResponsiveTest::create;
using ResponsiveTest::json;
using ResponsiveTest::read;
using ResponsiveTest::ServedResources;

namespace {

// The types of the top-level elements, in order.
std::vector<std::string> types(Document const& document)
{
    std::vector<std::string> names;
    document.implementation()->traverse([&names](Element const& element) { names.emplace_back(element.type()); });
    return names;
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(Document, WhereTheBodyComesFrom)
{
    struct Case {
        char const* label;
        char const* json;
        bool responsive;
        std::vector<std::string> types;
    };
    Case const cases[] = {
        {"content object", R"({"content":{"blocks":[{"type":"spacer"},{"type":"heading"}]}})", true,
         {"spacer", "button"}},
        // "rows" gives the elements, but without a "content" object the body
        // is raw HTML.
        {"rows only", R"({"rows":[{"type":"spacer"}]})", false, {"spacer"}},
        {"content text", R"({"content":"<p>Hi</p>","rows":[{"type":"spacer"}]})", false, {}},
        {"content null", R"({"content":null,"rows":[{"type":"spacer"}]})", false, {}},
        {"nothing", R"({})", false, {}},
    };
    for (Case const& test : cases) {
        Document const document(json(test.json));
        EXPECT_EQ(document.implementation()->responsive(), test.responsive) << test.label;
        EXPECT_EQ(types(document), test.types) << test.label;
        EXPECT_EQ(document.count(), test.types.size()) << test.label;
    }
}

TEST(Document, ItemsAndRulesOfOtherShapesGiveNone)
{
    // Attachments and embedded items other than arrays give none; rewrite
    // rules other than an array give no rules at all (not one empty rule per
    // member or character, which would write every link anew).
    struct Case {
        char const* members;
        size_t rules;
    };
    Case const cases[] = {
        {R"("rewrite":{"links":{"a":{"params":{"x":"1"}},"b":{}}})", 0},
        {R"("rewrite":{"links":"abc"})", 0},
        {R"("rewrite":{"links":7})", 0},
        {R"("rewrite":"links")", 0},
        {R"("rewrite":{"links":[{"params":{"x":"1"}},{},"odd"]})", 3},
    };
    for (Case const& test : cases) {
        std::string const text = R"({"attachments":{"a":1},"embedded":"xyz",)" + std::string(test.members) +
                                 R"(,"content":{"blocks":[]}})";
        Document const document(json(text));
        EXPECT_TRUE(document.implementation()->attachments().items.empty()) << test.members;
        EXPECT_TRUE(document.implementation()->embedded().items.empty()) << test.members;
        EXPECT_EQ(document.implementation()->rules().rules().size(), test.rules) << test.members;
    }

    // The rules given as an object leave a link as the block writes it:
    // scheme and host as given (a rule would write them in lower case).
    ServedResources resources;
    Document const object = read(R"({"rewrite":{"links":{"a":{"params":{"x":"1"}}}},
        "content":{"blocks":[{"type":"link","label":"Go","link":{"url":"HTTP://A.example/a b"}}]}})",
                                 R"({"id":1})");
    std::string const html = create(object, 0, resources).html;
    EXPECT_TRUE(contains(html, R"(href="HTTP://A.example/a%20b")")) << html;
}

TEST(Document, PersonalisedCopies)
{
    std::string const text = R"({"subject":"For {$name}","text":"Dear {$name}",
        "from":{"name":"Shop","address":"{$box}@example.org"},
        "content":{"blocks":[{"type":"heading","content":"Hi {$name}"},
                             {"type":"text","content":"Gone","visibility":{"conditions":[]}}]}})";
    Document const document(json(text));
    auto const copy = document.personalize(json(R"({"name":"Ann","box":"ann"})"));
    EXPECT_EQ(copy->subject(), "For Ann");
    EXPECT_EQ(copy->text(), "Dear Ann");
    EXPECT_EQ(copy->fromAddress(), "ann@example.org");
    EXPECT_EQ(copy->from(), "Shop <ann@example.org>");
    // The source is unchanged and renders its templates as written.
    EXPECT_EQ(document.subject(), "For {$name}");

    // Without link rules the copy holds exactly the personalised elements,
    // sharing the settings, rendering with the copy's own data.
    auto const& source = *document.implementation();
    auto const& personal = *copy->implementation();
    EXPECT_EQ(&source.settings(), &personal.settings());
    ASSERT_EQ(personal.elements().size(), source.elements().size());
    for (size_t index = 0; index < personal.elements().size(); ++index) {
        Element const& element = *personal.elements().list()[index];
        EXPECT_EQ(element.data(), personal.data().get());
        EXPECT_EQ(&element.settings(), &source.elements().list()[index]->settings());
    }

    // The data handed over by reference stays; moved, it is taken over.
    Variables data(json(R"({"name":"Bo"})"));
    size_t const count = data.variableCount();
    EXPECT_EQ(document.personalize(static_cast<Karvolin::Data const&>(data))->subject(), "For Bo");
    EXPECT_EQ(data.variableCount(), count);
    auto const moved = document.personalize(std::move(static_cast<Karvolin::Data&>(data)));
    EXPECT_EQ(moved->subject(), "For Bo");
    EXPECT_EQ(data.value("name", 4), nullptr);
}

TEST(Document, PersonalisedFromJsonAsFromACopyOfItsData)
{
    // The copy made from the request's JSON renders exactly as the copy made
    // from a copy of the same data. Both bind their own "smarty" again.
    std::string const text = R"({"subject":"S {$a} {$smarty.ldelim}","text":"T {$a|upper} {$b.c} {$smarty}",
        "from":{"name":"{$a}","address":"n{$box}@example.org"},
        "content":{"blocks":[{"type":"heading","content":"Hi {$a}{foreach $list as $x}[{$x}]{/foreach}"},
                             {"type":"text","content":"{$long}"}]}})";
    Document const document(json(text));
    std::vector<std::string> inputs = {
        R"({})",
        R"(null)",
        R"([1,2])",
        R"({"a":"","box":""})",
        R"({"a":"<&>\"'","box":"x"})",
        R"({"a":"\u00e9\u20ac\ud83d\ude00 end","b":{"c":"in"},"list":[1,2.5,"t",null,true]})",
        R"({"a":"first","a":"second","smarty":"mine"})",
        R"({"a":"nul\u0000byte","b":{"c":{"d":[]}}})",
    };
    inputs.push_back(R"({"a":"0123456789abcde","long":")" + std::string(5000, 'x') + R"("})");
    for (std::string const& input : inputs) {
        auto const fromJson = document.personalize(json(input));
        Variables const data(json(input));
        auto const reference = document.personalize(static_cast<Karvolin::Data const&>(data));
        EXPECT_EQ(fromJson->subject(), reference->subject()) << input;
        EXPECT_EQ(fromJson->text(), reference->text()) << input;
        EXPECT_EQ(fromJson->from(), reference->from()) << input;
        ServedResources resources;
        EXPECT_EQ(create(*fromJson, 0, resources).html, create(*reference, 0, resources).html) << input;
    }
}

TEST(Document, TemplatesThatDoNotCompile)
{
    struct Case {
        char const* label;
        char const* json;
    };
    Case const cases[] = {
        {"subject", R"({"subject":"{if","content":{"blocks":[]}})"},
        {"address", R"({"to":{"address":"{$a"},"content":{"blocks":[]}})"},
        {"block", R"({"content":{"blocks":[{"type":"button","label":"{if}"}]}})"},
        {"rule parameter", R"({"rewrite":{"links":[{"params":{"p":"{$x"}}]},"content":{"blocks":[]}})"},
    };
    for (Case const& test : cases) {
        Document const document(json(test.json));
        try {
            document.personalize(json("{}"));
            ADD_FAILURE() << test.label << ": no error";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Personalization: ", 0), 0u) << test.label << ": "
                                                                                    << error.what();
        }
    }
}

TEST(Document, LinkRulesOfThePersonalisedCopy)
{
    // The rules render their parameters with each recipient's data: in the
    // blocks of a responsive document and in the raw HTML of one without.
    std::string const rules = R"("rewrite":{"links":[{"domain":{"equals":"a.example"},"params":{"u":"{$id}"}}]})";
    ServedResources resources;
    for (char const* id : {"7", "8"}) {
        std::string const data = std::string(R"({"id":)") + id + "}";
        Document const responsive = read(R"({)" + rules + R"(,"content":{"blocks":[
            {"type":"link","label":"A","link":{"url":"http://a.example/p"}},
            {"type":"link","label":"B","link":{"url":"http://b.example/p"}}]}})",
                                         data);
        std::string const html = create(responsive, 0, resources).html;
        EXPECT_TRUE(contains(html, std::string(R"(href="http://a.example/p?u=)") + id + "\"")) << html;
        EXPECT_TRUE(contains(html, R"(href="http://b.example/p")")) << html;

        Document const raw = read(
            R"({)" + rules + R"(,"content":"<p><a href=\"http://a.example/q\">{$id}</a></p>"})", data);
        ASSERT_TRUE(raw.implementation()->rawHtml());
        std::string const text = raw.implementation()->rawHtml()->html();
        EXPECT_TRUE(contains(text, std::string(R"(href="http://a.example/q?u=)") + id + "\"")) << text;
        EXPECT_TRUE(contains(text, std::string(">") + id + "</a>")) << text;
    }
}

namespace {

// Moves the address of every picture to another host and counts them.
class Mover : public ImageModifier {
public:
    explicit Mover(bool write) : _write(write) {}
    void replaceImage(Image& image) override
    {
        ++seen;
        char const* src = image.attribute("src");
        if (_write && src != nullptr) image.attribute("src", (std::string(src) + "?moved").c_str());
    }
    int seen = 0;

private:
    bool _write;
};

} // namespace

TEST(Document, ModifiedCopyAndTheTrackingPixel)
{
    Document const document(json(R"({"tracking":{"pixel":"http://t.example/p.gif","force":true},
        "content":{"blocks":[{"type":"image","src":"http://i.example/a.png"}]}})"));
    auto const& source = *document.implementation();

    Mover mover(true);
    auto const moved = document.modify(mover);
    EXPECT_EQ(mover.seen, 2); // the picture and the pixel
    auto const& copy = *moved->implementation();
    EXPECT_STREQ(copy.tracking().json().get("pixel").c_str(), "http://t.example/p.gif?moved");
    EXPECT_TRUE(static_cast<bool>(copy.tracking().json().get("force")));
    // The document read keeps its own settings.
    EXPECT_STREQ(source.tracking().json().get("pixel").c_str(), "http://t.example/p.gif");

    // A modifier that writes nothing leaves the tracking settings shared.
    Mover looker(false);
    auto const same = document.modify(looker);
    EXPECT_EQ(&same->implementation()->tracking(), &source.tracking());

    // Without a pixel the modifier is not asked about one.
    Document const plain(json(R"({"content":{"blocks":[]},"tracking":{"force":true}})"));
    Mover none(true);
    plain.modify(none);
    EXPECT_EQ(none.seen, 0);
}

TEST(Document, ExpandedCopy)
{
    ServedResources resources;
    resources.serve("http://b.example/part.json", R"([{"type":"spacer"},{"type":"heading","content":"X"}])",
                    "application/json");
    Document const document = read(R"({"subject":"S {$n}","content":{"blocks":[
        {"type":"text","content":"a"},{"type":"import","url":"http://b.example/part.json"}]}})",
                                   R"({"n":1})");
    std::vector<Document> expanded;
    document.expand(&resources, [&expanded](Document&& result) { expanded.push_back(std::move(result)); });
    ASSERT_EQ(expanded.size(), 1u);
    auto const& copy = *expanded[0].implementation();
    std::vector<std::string> names;
    copy.traverse([&names](Element const& element) { names.emplace_back(element.type()); });
    // The import has made way for a container of what it loaded.
    EXPECT_EQ(names, (std::vector<std::string>{"text", "container"}));
    EXPECT_EQ(document.implementation()->elements().size(), 2u);
    // Everything but the elements is shared with the source.
    EXPECT_EQ(&copy.settings(), &document.implementation()->settings());
    EXPECT_EQ(copy.data(), document.implementation()->data());
    EXPECT_EQ(expanded[0].subject(), "S 1");
}

TEST(Document, FaultsOfLinkRules)
{
    // A rule whose expression does not compile rewrites no link; the build
    // reports it, the document's own first, then those of the blocks, also
    // of blocks inside groups.
    Document const document(json(R"({"rewrite":{"links":[{},{"regex":"(open"}]},"content":{"blocks":[
        {"type":"image","src":"http://i.example/a.png","rewrite":{"links":[{"path":{"regex":"[x"}}]}},
        {"type":"container","blocks":[{"type":"button","label":"B","rewrite":{"links":[{"regex":"*"}]}}]},
        {"type":"columns","columns":[{"blocks":[{"type":"link","label":"L","rewrite":{"links":[{"regex":"("}]}}]}]}
    ]}})"));
    std::vector<std::string> const problems = document.implementation()->problems();
    ASSERT_EQ(problems.size(), 4u);
    char const* const starts[] = {"Document: link rule 2: ", "Image: link rule 1: ", "Button: link rule 1: ",
                                  "Link: link rule 1: "};
    for (size_t index = 0; index < problems.size(); ++index) {
        EXPECT_EQ(problems[index].rfind(starts[index], 0), 0u) << problems[index];
    }

    // They are problems of the conversion: without force there is no HTML.
    ServedResources resources;
    auto const created = create(document, 0, resources);
    EXPECT_EQ(created.problems, problems);
    EXPECT_TRUE(created.document.empty());
}
