// Trees far deeper than any parse lets through (the nesting scan stops HTML
// at 1000 levels) are walked without a stack frame per level: the tree walk
// of the handles, the emptiness test built on it, and the comparison of two
// parses of a text that the source patch makes. The trees are made node by
// node, or by libxml2 itself from a verdict without limits.

#include "html/document.h"
#include "html/element.h"
#include "html/sourcepatch.h"
#include "html/text.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

using namespace Quillmere::Html::Dom;

namespace {

constexpr size_t depth = 200000;

std::string repeat(std::string const& piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(DeepTree, WalksWithoutAFramePerLevel)
{
    Document document(nullptr, nullptr);
    Element top(document, "div");
    document.append(top);
    Node parent = top;
    for (size_t i = 1; i < depth; ++i) parent = Element(parent, "div");
    Text(parent, "deepest");

    // Every level is visited, parents before children, and the text last.
    size_t elements = 0;
    size_t deepest = 0;
    bool textLast = false;
    document.traverse([&](Node& node) {
        textLast = false;
        if (node.node()->type == XML_ELEMENT_NODE) ++elements;
        if (node.node()->type == XML_TEXT_NODE) {
            textLast = std::strcmp(reinterpret_cast<char const*>(node.node()->content), "deepest") == 0;
            for (xmlNode* up = node.node()->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent)
                ++deepest;
        }
        return true;
    });
    EXPECT_EQ(elements, depth);
    EXPECT_EQ(deepest, depth);
    EXPECT_TRUE(textLast);
    EXPECT_FALSE(document.empty());

    // A false answer skips the subtree.
    size_t visited = 0;
    document.traverse([&visited](Node&) {
        ++visited;
        return false;
    });
    EXPECT_EQ(visited, 2u); // the document type and the top div
}

TEST(DeepTree, SourcePatchComparesWithoutAFramePerLevel)
{
    // libxml2 keeps every level of the text (nothing implied, nothing
    // dropped); an attribute set on the deepest element is patched into the
    // source in place.
    std::string const source = repeat("<div>", depth) + "<b>x</b>" + repeat("</div>", depth);
    Document original = HtmlTest::parseDeep(source, false);
    Document edited = HtmlTest::parseDeep(source, false);
    xmlNode* node = edited.doc()->children;
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    ASSERT_NE(node, nullptr);
    size_t levels = 1;
    while (node->children != nullptr && node->children->type == XML_ELEMENT_NODE) {
        node = node->children;
        ++levels;
    }
    ASSERT_EQ(levels, depth + 1);
    Node(node).attribute("class", "k");
    std::optional<std::string> const patched = SourcePatch::apply(source, original, edited);
    ASSERT_TRUE(patched.has_value());
    EXPECT_EQ(*patched, repeat("<div>", depth) + "<b class=\"k\">x</b>" + repeat("</div>", depth));
}

} // namespace
