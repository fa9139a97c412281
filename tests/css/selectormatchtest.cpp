// A compound's own test against the plain reading of what it demands: the
// element name and every class and id compared letter by letter without
// regard to case, each attribute read afresh through libxml2. The compound
// rejects most elements early (a name decided once, a first letter tested
// before the rest); its answers must be those of the plain reading on every
// node, elements named in any case included.

#include "support.h"

#include "css/nodes.h"
#include "html/element.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using CssTest::Sheet;
namespace Dom = Quillmere::Html::Dom;
using Compound = Quillmere::CSS::SimpleSelector<Dom::Node>;

bool sameNoCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The white space that separates the words of a class list.
bool plainSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The attribute `name` of an element as libxml2 joins it; none when absent.
std::optional<std::string> property(xmlNode* node, char const* name)
{
    if (node->type != XML_ELEMENT_NODE) return std::nullopt;
    xmlChar* value = Quillmere::XML::getProp(node, reinterpret_cast<xmlChar const*>(name));
    if (value == nullptr) return std::nullopt;
    std::string result(reinterpret_cast<char const*>(value));
    Quillmere::XML::free(value);
    return result;
}

// The compound's own test, read plainly.
bool plainMatch(Compound const& compound, xmlNode* node)
{
    std::string const& name = compound.name();
    if (!name.empty() && name != "*") {
        if (node->type != XML_ELEMENT_NODE || node->name == nullptr) return false;
        if (!sameNoCase(reinterpret_cast<char const*>(node->name), name)) return false;
    }
    if (!compound.classes().empty()) {
        auto const classes = property(node, "class");
        if (!classes) return false;
        for (auto const& wanted : compound.classes()) {
            bool found = false;
            size_t i = 0;
            while (i < classes->size() && !found) {
                while (i < classes->size() && plainSpace((*classes)[i])) ++i;
                size_t const start = i;
                while (i < classes->size() && !plainSpace((*classes)[i])) ++i;
                found = i > start && sameNoCase(std::string_view(*classes).substr(start, i - start), wanted);
            }
            if (!found) return false;
        }
    }
    if (!compound.ids().empty()) {
        std::string const id = property(node, "id").value_or("");
        for (auto const& wanted : compound.ids()) {
            if (!sameNoCase(id, wanted)) return false;
        }
    }
    for (auto const& attribute : compound.attributes()) {
        if (!attribute.matches(node)) return false;
    }
    for (auto const& pseudo : compound.pseudos()) {
        if (pseudo.implementation() == nullptr || !pseudo.implementation()->match(Dom::Node(node))) return false;
    }
    return true;
}

// Names and classes in every case, names that share a first letter or a
// prefix, classes among others, white space of every kind, bytes above
// ASCII, empty values.
std::vector<std::string> const compounds = {
    "td", "TD", "t", "tdx", "tr", "*", "*.a", "td*", ".a", ".A", ".b", ".a.b", ".ab", ".\xc3\xa9", ".\xc3\x89",
    "td.a", "TD.B.a", "#x", "#X", "#xy", "td#x", "#x.a", "td#x.a.b", "[align]", "td[align=left]", "[class~=b]",
    "[class|=a]", "td:first-child", "*:last-child", "p", "P.a", "div#X.B", "td\xc3\xa9", ".\\41 ", "#\\58",
};

// One element below `parent`, with a class and an id when given.
xmlNode* add(Dom::Node const& parent, char const* tag, char const* classes, char const* id)
{
    Dom::Element element(parent, tag);
    if (classes != nullptr) element.attribute("class", classes);
    if (id != nullptr) element.attribute("id", id);
    return element.node();
}

TEST(SelectorMatch, CompoundAgreesWithThePlainReadingOnEveryNode)
{
    auto document = CssTest::fragment("<div>x</div>");
    Dom::Node const top(document.doc()->children);
    struct Element {
        char const* tag;
        char const* classes;
        char const* id;
    };
    std::vector<Element> const elements = {
        {"td", "a", "x"},       {"TD", "A b", "X"},       {"Td", " a\tb\n", nullptr}, {"t", "ab", "xy"},
        {"tdx", "", ""},        {"tr", "b a", "x"},       {"td", nullptr, nullptr},   {"p", "\xc3\xa9 a", "x"},
        {"P", "\xc3\x89", "X"}, {"tD\xc3\xa9", "a", "x"}, {"div", "b\fA\r", "X"},     {"td", "aa bb", "xx"},
    };
    std::vector<xmlNode*> nodes{document.node(), top.node(), top.node()->children};
    for (auto const& element : elements) {
        nodes.push_back(add(top, element.tag, element.classes, element.id));
        Quillmere::XML::setProp(nodes.back(), reinterpret_cast<xmlChar const*>("align"),
                                reinterpret_cast<xmlChar const*>("left"));
    }

    std::string css;
    for (auto const& text : compounds) css += text + "{x:1}";
    Sheet sheet;
    sheet.append(css);
    ASSERT_EQ(sheet.rules().size(), compounds.size());
    size_t matched = 0;
    auto rule = sheet.rules().begin();
    for (auto const& text : compounds) {
        Compound const& compound = rule->selectors().list().front().last();
        for (xmlNode* node : nodes) {
            bool const plain = plainMatch(compound, node);
            matched += plain ? 1 : 0;
            char const* name = node->name != nullptr ? reinterpret_cast<char const*>(node->name) : "?";
            EXPECT_EQ(compound.matchesSelf(node), plain) << text << " on " << name;
        }
        ++rule;
    }
    // The table proves nothing unless the plain reading says yes often.
    EXPECT_GT(matched, 60u);
}

// Every byte, those above ASCII and the control characters included, is
// white space exactly when it is one of the five of HTML.
TEST(SelectorMatch, OnlyTheFiveSpacesOfHtmlSeparateWords)
{
    for (int byte = 0; byte < 256; ++byte) {
        char const c = static_cast<char>(byte);
        EXPECT_EQ(Quillmere::CSS::Internal::isSpace(c), plainSpace(c)) << byte;
    }
}

// What a compound demands of an element name counts once: "*" and no name
// demand none.
TEST(SelectorMatch, OnlyARealNameCountsTowardsSpecificity)
{
    struct Case {
        char const* selector;
        uint32_t specificity;
    };
    for (Case const& each : {Case{"*", 0}, Case{"*.a", 256}, Case{"td", 1}, Case{"TD.a", 257}, Case{"td*", 1},
                             Case{".a", 256}, Case{"#x", 65536}}) {
        Sheet sheet;
        sheet.append(std::string(each.selector) + "{x:1}");
        ASSERT_EQ(sheet.rules().size(), 1u) << each.selector;
        EXPECT_EQ(sheet.rules().front().selectors().list().front().last().specificity(), each.specificity)
            << each.selector;
    }
}

} // namespace
