/*
 * Inlines small style sheets into one paragraph and checks the value each listed longhand ends
 * with, not the exact text of the attribute. Each table case goes in twice, once as a sheet over a
 * document and once rule by rule into a single element, and both must leave the same style
 * attribute. Reader then expands that attribute into longhands, which are compared with the table.
 * The last test calls the splitting of box values into four sides directly.
 */
#include "support.h"

#include "css/element.h"
#include "css/shorthand.h"
#include "html/attribute.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using CssTest::Sheet;
using Quillmere::CSS::Internal::Shorthand;
namespace Dom = Quillmere::Html::Dom;

// The values of a declaration split at blanks outside parentheses.
std::vector<std::string> words(std::string const& value)
{
    // Splits at the blank character alone, not at tabs or line feeds, and knows nothing of quotes,
    // so the cases must keep to values that this can read.
    std::vector<std::string> result;
    std::string word;
    int depth = 0;
    for (char c : value) {
        if (c == ' ' && depth == 0) {
            // A run of blanks or a leading one adds no empty word, so callers can look at the
            // first character of each word.
            if (!word.empty()) result.push_back(word);
            word.clear();
            continue;
        }
        // Counts open parentheses, which must balance. In "rgb(1, 2, 3) #fff" the depth is 1 at
        // the two inner blanks and 0 at the third, so the result is "rgb(1, 2, 3)" and "#fff".
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        word += c;
    }
    // The last word has no blank after it to push it.
    if (!word.empty()) result.push_back(word);
    return result;
}

bool isWidth(std::string const& word)
{
    // The first character decides: "12px" and "0" are widths, "#fff" and "red" are not. A width
    // has to begin with a digit here, since ".5px" would end up as the colour in line().
    return (word[0] >= '0' && word[0] <= '9') || word == "thin" || word == "medium" || word == "thick";
}

bool isStyle(std::string const& word)
{
    // "none" belongs to the styles, so in a border or outline value it sets the style and leaves
    // width and colour at their initial values.
    for (char const* style : {"none", "hidden", "dotted", "dashed", "solid", "double", "groove", "ridge", "inset",
                              "outset"}) {
        if (word == style) return true;
    }
    return false;
}

// What a mail reader makes of a "style" attribute: the value each longhand
// ends with. Declarations apply in the order written, an important one beats
// every normal one, and a shorthand sets each of its longhands, to its
// initial value where the shorthand leaves that part out. Written for the
// values of the cases below, independently of the inliner's own tables.
class Reader {
public:
    // Cuts the text at each ";" and applies the pieces from left to right, so that later ones can
    // overwrite earlier ones. Names and values are taken as they stand, without trimming, which
    // suits the compact form "padding:5px" but not "padding : 5px". A ";" inside a string or url()
    // would also cut.
    explicit Reader(std::string const& style)
    {
        size_t at = 0;
        while (at < style.size()) {
            size_t end = style.find(';', at);
            // The last declaration may lack its ";". Then end is the size of the text, and at
            // moves one past it, which ends the loop.
            if (end == std::string::npos) end = style.size();
            std::string declaration = style.substr(at, end - at);
            at = end + 1;
            // The first colon separates name and value; further colons stay in the value.
            size_t colon = declaration.find(':');
            if (colon == std::string::npos) continue;
            std::string name = declaration.substr(0, colon);
            std::string value = declaration.substr(colon + 1);
            // "!important" has ten characters. The size is tested first because substr() throws
            // for a start beyond the end, and the subtraction would wrap around. "5px!important"
            // has 13 characters, so the last ten are removed and "5px" remains.
            bool important = value.size() >= 10 && value.substr(value.size() - 10) == "!important";
            if (important) value.erase(value.size() - 10);
            apply(name, value, important);
        }
    }

    // The value of `longhand`, "(unset)" when nothing sets it.
    std::string value(std::string const& longhand) const
    {
        // The marker for an unset longhand differs from the values expected in the table, so a
        // declaration that got lost fails the comparison and appears in the message.
        auto found = _values.find(longhand);
        return found == _values.end() ? "(unset)" : found->second.first;
    }

private:
    void set(std::string const& longhand, std::string const& value, bool important)
    {
        auto found = _values.find(longhand);
        // An important value gives way only to another important one; otherwise the later call
        // wins. With "padding-left:10px!important;padding:5px" the left side stays at 10px and the
        // other three become 5px.
        if (found != _values.end() && found->second.second && !important) return;
        _values[longhand] = {value, important};
    }

    // One to four values for top, right, bottom and left.
    void box(std::string const& prefix, std::string const& suffix, std::string const& value, bool important)
    {
        // The value must hold at least one word, as w[0] is read without a test.
        auto w = words(value);
        // A side that is not given copies its opposite, and right copies top. "1px 2px 3px" gives
        // top 1px, right 2px, bottom 3px and, from the right, left 2px.
        std::string sides[4] = {w[0], w.size() > 1 ? w[1] : w[0], w.size() > 2 ? w[2] : w[0],
                                w.size() > 3 ? w[3] : (w.size() > 1 ? w[1] : w[0])};
        char const* names[4] = {"top", "right", "bottom", "left"};
        // The suffix puts the side in the middle of the name: "border" and "-color" give
        // border-top-color, while "margin" with an empty suffix gives margin-top. Each side goes
        // through set(), so importance is settled side by side.
        for (int i = 0; i < 4; ++i) set(prefix + "-" + names[i] + suffix, sides[i], important);
    }

    // Width, style and colour in any order; what is left out is reset.
    void line(std::string const& prefix, std::string const& value, bool important, char const* colour)
    {
        // Starting from the initial values is what resets the parts left out: "1px solid" after an
        // earlier red still ends with the default colour. The caller supplies that colour because
        // borders and outlines differ in it.
        std::string width = "medium", style = "none", color = colour;
        for (auto const& word : words(value)) {
            if (isWidth(word)) {
                width = word;
            } else if (isStyle(word)) {
                style = word;
            } else {
                // Whatever is neither a width nor a style is taken for the colour, without a
                // check; if there are several such words, the last one stays.
                color = word;
            }
        }
        set(prefix + "-width", width, important);
        set(prefix + "-style", style, important);
        set(prefix + "-color", color, important);
    }

    // Translates one declaration into calls of set() for the longhands it covers. Both the names
    // tested and the words understood cover just what the cases use, so a new case with another
    // shorthand needs a branch here; without one, the last branch would store the shorthand under
    // its own name and leave its longhands untouched.
    void apply(std::string const& name, std::string const& value, bool important)
    {
        if (name == "padding" || name == "margin") {
            box(name, "", value, important);
        } else if (name == "border-color" || name == "border-style" || name == "border-width") {
            // "border" has six letters, so the rest of the name, such as "-color", is the suffix
            // that box() appends after the side.
            box("border", name.substr(6), value, important);
        } else if (name == "border-top" || name == "border-right" || name == "border-bottom" || name == "border-left") {
            // The name itself serves as the prefix: border-top leads to border-top-width,
            // border-top-style and border-top-color.
            line(name, value, important, "currentcolor");
        } else if (name == "border") {
            for (char const* side : {"border-top", "border-right", "border-bottom", "border-left"}) {
                line(side, value, important, "currentcolor");
            }
            set("border-image-source", "none", important);
        } else if (name == "border-image") {
            std::string source = "none";
            for (auto const& word : words(value)) {
                // rfind() with position 0 tests for a prefix without searching further. The other
                // words, such as the slice number 30, are passed over because the source is the
                // one longhand of this shorthand that is modelled.
                if (word.rfind("url(", 0) == 0) source = word;
            }
            set("border-image-source", source, important);
        } else if (name == "outline") {
            line("outline", value, important, "invert");
        } else if (name == "background") {
            std::string color = "transparent", image = "none", repeat = "repeat";
            for (auto const& word : words(value)) {
                if (word.rfind("url(", 0) == 0) {
                    image = word;
                } else if (word == "repeat" || word == "no-repeat" || word == "repeat-x" || word == "repeat-y") {
                    repeat = word;
                } else {
                    // A position, size or attachment would land here as the colour, so the cases
                    // do without them.
                    color = word;
                }
            }
            set("background-color", color, important);
            set("background-image", image, important);
            set("background-repeat", repeat, important);
        } else if (name == "font") {
            // Style, variant and weight, then the size with an optional
            // line height after "/", then the families.
            std::string style = "normal", variant = "normal", weight = "normal", size, height = "normal", family;
            auto w = words(value);
            size_t i = 0;
            // The loop ends with the word that sets the size, and i then stands on the first
            // family word. In "italic bold 12px/16px Georgia, serif" words 0 and 1 set style and
            // weight, word 2 sets size 12px and line height 16px, and the families begin at word
            // 3.
            for (; i < w.size() && size.empty(); ++i) {
                if (w[i] == "italic" || w[i] == "oblique") {
                    style = w[i];
                } else if (w[i] == "small-caps") {
                    variant = w[i];
                } else if (w[i] == "bold" || w[i] == "bolder" || w[i] == "lighter"
                           || w[i].find_first_not_of("0123456789") == std::string::npos) {
                    // "normal" matches none of the tests and changes nothing, which is right for
                    // style, variant and weight alike, since all three begin as "normal".
                    weight = w[i];
                } else if (w[i] != "normal") {
                    // Without a "/" find() gives npos and the whole word is the size; the line
                    // height then keeps its initial "normal".
                    size = w[i].substr(0, w[i].find('/'));
                    if (w[i].find('/') != std::string::npos) height = w[i].substr(w[i].find('/') + 1);
                }
            }
            // Joins the words again with single blanks. The comma has stayed on its word, so
            // "Georgia," and "serif" become "Georgia, serif".
            for (; i < w.size(); ++i) family += (family.empty() ? "" : " ") + w[i];
            set("font-style", style, important);
            set("font-variant-caps", variant, important);
            set("font-weight", weight, important);
            set("font-size", size, important);
            set("line-height", height, important);
            set("font-family", family, important);
        } else {
            set(name, value, important);
        }
    }

    // Maps each longhand to its current value and to whether that value was important; set() needs
    // the flag to decide on later declarations.
    std::map<std::string, std::pair<std::string, bool>> _values;
};

struct ComputedCase {
    char const* name;
    std::string css;
    std::string style; // the element's own, none when empty
    // Pairs of longhand and final value. Longhands that are not listed here go unchecked, so a
    // case has to name each one that matters to it.
    std::vector<std::pair<std::string, std::string>> computed;
};

// GoogleTest finds this through the argument's namespace and uses it to describe the parameter of
// a failed case; it must therefore stay in the namespace of ComputedCase.
void PrintTo(ComputedCase const& c, std::ostream* out)
{
    *out << c.css << " / style=\"" << c.style << '"';
}

// Every case inlines `css` into <p id="i" class="a b c">: "#i" beats ".a.b"
// beats ".a" beats "p", an equal rule later in the sheet beats an earlier
// one, a later declaration in a block beats an earlier one, "!important"
// beats everything without it, and the element's own style beats the sheet
// of the same importance. A shorthand sets every longhand it covers, to the
// initial value where its value leaves the part out ("medium", "none",
// "currentcolor", "transparent", "normal"). Expected values worked out by
// hand from these rules.
std::vector<ComputedCase> const computedCases = {
    {"ShorthandBeatsEarlierLonghand", ".b{padding-left:10px} .a{padding:5px}", "",
     {{"padding-left", "5px"}, {"padding-top", "5px"}}},
    {"IdShorthandBeatsLaterClassLonghand", "#i{padding:5px} .b{padding-left:10px}", "", {{"padding-left", "5px"}}},
    {"LonghandAfterShorthandWins", ".a{padding:5px} .b{padding-left:10px}", "",
     {{"padding-left", "10px"}, {"padding-right", "5px"}}},
    {"MoreSpecificLonghandWins", ".b.c{padding-left:10px} .a{padding:5px}", "",
     {{"padding-left", "10px"}, {"padding-bottom", "5px"}}},
    {"ImportantLonghandSurvivesShorthand", ".b{padding-left:10px !important} #i{padding:5px}", "",
     {{"padding-left", "10px"}, {"padding-top", "5px"}}},
    {"ImportantShorthandBeatsLonghand", "#i{padding-left:10px} .a{padding:5px !important}", "",
     {{"padding-left", "5px"}}},
    {"LaterImportantLonghandBeatsImportantShorthand", ".a{padding:5px !important} .b{padding-left:10px !important}",
     "", {{"padding-left", "10px"}, {"padding-top", "5px"}}},
    {"ShorthandLaterInOneBlock", "p{padding-left:10px;padding:5px 6px}", "",
     {{"padding-left", "6px"}, {"padding-top", "5px"}}},
    {"LonghandLaterInOneBlock", "p{padding:5px 6px;padding-left:10px}", "",
     {{"padding-left", "10px"}, {"padding-right", "6px"}}},
    {"OwnLonghandBeatsSheetShorthand", "#i{padding:5px}", "padding-left:1px",
     {{"padding-left", "1px"}, {"padding-top", "5px"}}},
    {"OwnShorthandBeatsSheetLonghand", "#i{padding-left:10px}", "padding:1px 2px 3px",
     {{"padding-left", "2px"}, {"padding-bottom", "3px"}}},
    {"OwnShorthandLaterInOwnStyle", "p{color:red}", "padding-left:9px;padding:1px", {{"padding-left", "1px"}}},
    {"SheetImportantLonghandBeatsOwnShorthand", "p{padding-left:10px !important}", "padding:1px",
     {{"padding-left", "10px"}, {"padding-top", "1px"}}},

    {"MarginShorthandBeatsLonghand", ".b{margin-top:10px} .a{margin:0 auto}", "",
     {{"margin-top", "0"}, {"margin-left", "auto"}}},
    {"MarginLonghandAfterShorthand", "p{margin:0} p{margin-bottom:10px}", "",
     {{"margin-bottom", "10px"}, {"margin-top", "0"}}},

    {"BorderBeatsSidesKindsAndLonghands",
     ".b{border-top:2px dashed red;border-color:blue;border-left-width:5px} .a{border:1px solid black}", "",
     {{"border-top-width", "1px"}, {"border-top-style", "solid"}, {"border-top-color", "black"},
      {"border-left-color", "black"}, {"border-left-width", "1px"}}},
    {"ColourAfterSide", ".b{border-top:2px dashed red} .a{border-color:blue}", "",
     {{"border-top-color", "blue"}, {"border-top-width", "2px"}, {"border-top-style", "dashed"},
      {"border-right-color", "blue"}}},
    {"SideAfterColour", ".a{border-color:blue} .b{border-bottom:2px dashed red}", "",
     {{"border-bottom-color", "red"}, {"border-bottom-width", "2px"}, {"border-top-color", "blue"}}},
    {"LonghandAfterColour", ".a{border-color:blue green} .b{border-bottom-color:red}", "",
     {{"border-bottom-color", "red"}, {"border-top-color", "blue"}, {"border-left-color", "green"}}},
    {"WidthBeatsLaterSide", "#i{border-width:1px} .a{border-left:3px solid red}", "",
     {{"border-left-width", "1px"}, {"border-left-style", "solid"}, {"border-left-color", "red"},
      {"border-top-width", "1px"}}},
    {"LonghandBeatsStyle", ".b{border-style:solid} .a.c{border-right-style:dotted}", "",
     {{"border-right-style", "dotted"}, {"border-left-style", "solid"}}},
    {"SideResetsItsParts", ".b{border-top-style:dotted;border-top-color:red} .a{border-top:1px solid}", "",
     {{"border-top-style", "solid"}, {"border-top-color", "currentcolor"}, {"border-top-width", "1px"}}},
    {"BorderResetsBorderImage", ".b{border-image:url(x.png) 30} .a{border:1px solid}", "",
     {{"border-image-source", "none"}, {"border-top-style", "solid"}}},
    {"ImportantColourKeepsItsSide", ".a{border-color:blue !important} #i{border-top:2px solid red}", "",
     {{"border-top-color", "blue"}, {"border-top-width", "2px"}, {"border-bottom-color", "blue"}}},
    {"OwnColourBeatsSheetSide", "p{border-top:1px solid red}", "border-color:green",
     {{"border-top-color", "green"}, {"border-top-width", "1px"}, {"border-top-style", "solid"}}},
    {"ColourValuesWithBlanks", ".b{border-left:1px solid} .a{border-color:rgb(1, 2, 3) #fff}", "",
     {{"border-left-color", "#fff"}, {"border-top-color", "rgb(1, 2, 3)"}, {"border-left-width", "1px"}}},

    {"BackgroundBeatsItsLonghands", ".b{background-color:red;background-image:url(a.png)} .a{background:#fff}", "",
     {{"background-color", "#fff"}, {"background-image", "none"}}},
    {"LonghandAfterBackground", ".a{background:url(b.png) no-repeat} .b{background-color:red}", "",
     {{"background-color", "red"}, {"background-image", "url(b.png)"}, {"background-repeat", "no-repeat"}}},

    {"FontResetsLineHeight", ".b{font-size:20px;line-height:30px;font-weight:bold} .a{font:12px Arial}", "",
     {{"font-size", "12px"}, {"line-height", "normal"}, {"font-weight", "normal"}, {"font-family", "Arial"}}},
    {"LineHeightAfterFont", ".a{font:italic bold 12px/16px Georgia, serif} .b{line-height:20px}", "",
     {{"line-height", "20px"}, {"font-style", "italic"}, {"font-weight", "bold"}, {"font-size", "12px"},
      {"font-family", "Georgia, serif"}}},
    {"ImportantLineHeightSurvivesFont", ".b{line-height:30px !important} #i{font:12px Arial}", "",
     {{"line-height", "30px"}, {"font-size", "12px"}}},

    {"OutlineResetsItsStyle", ".b{outline-style:dotted} .a{outline:1px}", "",
     {{"outline-style", "none"}, {"outline-width", "1px"}}},
};

// The tag is left open so that target() can add a style attribute before the ">". Its id and three
// classes let selectors of different specificity match the same element.
std::string const element = "<p id=\"i\" class=\"a b c\"";

Dom::Document target(std::string const& style)
{
    // An empty style gives an element without the attribute, not one with an empty attribute. The
    // style is put between double quotes as it is, so it must not contain any.
    return CssTest::fragment(element + (style.empty() ? "" : " style=\"" + style + "\"") + ">x</p>");
}

std::string styleOf(Dom::Document const& document)
{
    Dom::Attribute style(document.doc()->children, "style");
    // A missing attribute gives a null pointer, from which a std::string must not be built; it
    // counts as empty text here.
    return style.value() == nullptr ? "" : style.value();
}

class ComputedTable : public ::testing::TestWithParam<ComputedCase> {};

// Both ways in: the whole sheet over a document, and one element fed rule
// by rule.
TEST_P(ComputedTable, EveryLonghandGetsTheCascadesValue)
{
    auto const& c = GetParam();
    Sheet sheet;
    sheet.append(c.css.data(), c.css.size());

    auto whole = target(c.style);
    sheet.inlinize(whole);
    std::string const inlined = styleOf(whole);

    // A fresh document, because inlining has already rewritten the style attribute of the first
    // one, and that would be taken for the element's own style.
    auto single = target(c.style);
    {
        // Nothing here asks the collector for its result. The inner block ends its life before the
        // attribute is read, so whatever its destructor does is done by then, while the sheet and
        // the document still exist.
        Quillmere::CSS::Element<Dom::Node> collector(Dom::Node(single.doc()->children));
        // The rules go in just as sheet.rules() lists them; the test itself neither sorts nor
        // filters.
        for (auto const& rule : sheet.rules()) collector.add(rule);
    }
    // Compares the text and not just the values, so both ways must also agree on order and on
    // which shorthands are kept. One Reader for inlined is then enough for both.
    EXPECT_EQ(styleOf(single), inlined);

    Reader reader(inlined);
    for (auto const& [longhand, value] : c.computed) {
        // The message adds the whole attribute, since a wrong longhand is often explained by the
        // order of the declarations around it.
        EXPECT_EQ(reader.value(longhand), value) << longhand << " in " << inlined;
    }
}

INSTANTIATE_TEST_SUITE_P(Inline, ComputedTable, ::testing::ValuesIn(computedCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Shorthand, SplitsBoxValuesIntoSides)
{
    struct Case {
        std::string value;
        // Whether the value can be split at all; if not, sides stays empty in the table and is not
        // looked at.
        bool splits;
        std::vector<std::string> sides; // top, right, bottom, left
    };
    std::vector<Case> const cases = {
        {"1px", true, {"1px", "1px", "1px", "1px"}},
        {"1px 2px", true, {"1px", "2px", "1px", "2px"}},
        {"1px 2px 3px", true, {"1px", "2px", "3px", "2px"}},
        {"1px 2px 3px 4px", true, {"1px", "2px", "3px", "4px"}},
        {"  1px \t 2px ", true, {"1px", "2px", "1px", "2px"}},
        // Blanks inside functions and strings do not separate.
        {"rgb(1, 2, 3) red", true, {"rgb(1, 2, 3)", "red", "rgb(1, 2, 3)", "red"}},
        {"calc(1px + (2px * 3)) 0", true, {"calc(1px + (2px * 3))", "0", "calc(1px + (2px * 3))", "0"}},
        {"'a b' \"c\\\" d\"", true, {"'a b'", "\"c\\\" d\"", "'a b'", "\"c\\\" d\""}},
        {"'open", true, {"'open", "'open", "'open", "'open"}},
        {"1px 2px 3px 4px 5px", false, {}},
        {"", false, {}},
        {" ", false, {}},
        // What var() stands for is known only once computed.
        {"VAR(--x) 1px", false, {}},
    };
    for (auto const& c : cases) {
        // Views own no bytes. They are compared while c still refers to the table entry, so the
        // text they were split from remains alive.
        std::string_view sides[4];
        // Ends the test on a wrong answer, as the views would mean nothing if a split was expected
        // but refused.
        ASSERT_EQ(Shorthand::sides(c.value, sides), c.splits) << c.value;
        if (!c.splits) continue;
        // Index 0 to 3 is top, right, bottom, left. The quoted and parenthesised cases show that a
        // side is the piece of text as written, with quotes, escapes and inner blanks kept.
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sides[i], c.sides[i]) << c.value << " side " << i;
    }
}

} // namespace
