// Trees as deep as a request's nodes let libxml2 build them (250,000 levels;
// the nesting scan bounds only the editor's HTML5 trees by their depth) are
// walked without a stack frame per level: the tree walk of the handles, the
// emptiness test built on it, the comparison of two parses of a text that
// the source patch makes, and the copies of a tree or a part of it (which
// libxml2 makes with a stack frame of some 160 bytes per level). The trees
// are made node by node, or by libxml2 itself from a verdict without
// limits.

#include "html/document.h"
#include "html/element.h"
#include "html/sourcepatch.h"
#include "html/text.h"
#include "support.h"
#include "xml/functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// The shape of the tree below `node`: each node's type and name, and where
// its children begin and end, in document order (without recursion).
std::string shape(xmlNode const* node)
{
    std::string shape;
    std::vector<xmlNode const*> pending{node};
    while (!pending.empty()) {
        xmlNode const* const at = pending.back();
        pending.pop_back();
        if (at == nullptr) {
            shape += ')';
            continue;
        }
        shape += std::to_string(at->type);
        if (at->name != nullptr) shape += reinterpret_cast<char const*>(at->name);
        if (at->content != nullptr) shape += "=" + std::string(reinterpret_cast<char const*>(at->content));
        for (xmlAttr const* attribute = at->properties; attribute != nullptr; attribute = attribute->next)
            shape += " @" + std::string(reinterpret_cast<char const*>(attribute->name));
        shape += '(';
        pending.push_back(nullptr);
        std::vector<xmlNode const*> children;
        for (xmlNode const* child = at->children; child != nullptr; child = child->next) {
            // Each child knows its parent and its neighbours.
            EXPECT_EQ(child->parent, at);
            EXPECT_EQ(child->prev == nullptr, child == at->children);
            EXPECT_EQ(child->next == nullptr, child == at->last);
            EXPECT_EQ(child->doc, at->doc);
            children.push_back(child);
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return shape;
}

TEST(DeepTree, CopiesWithoutAFramePerLevel)
{
    // Texts beside each other stay apart, as libxml2's own copy keeps them.
    std::string const source = "<!DOCTYPE html><p class=a>x" + repeat("<div id=d>", depth) + "<b>y</b>z";
    Document const original = HtmlTest::parseDeep(source, true);
    xmlNode* const body = original.doc()->last->last;
    ASSERT_STREQ(reinterpret_cast<char const*>(body->name), "body");
    xmlNode* const text = Quillmere::XML::newDocText(original.doc(), reinterpret_cast<xmlChar const*>("w"));
    HtmlTest::place(body->last, text);

    xmlDoc* const copy = Quillmere::XML::copyDoc(original.doc(), 1);
    ASSERT_NE(copy, nullptr);
    Document const owned = Document::adopt(copy);
    std::string const expected = shape(reinterpret_cast<xmlNode const*>(original.doc()));
    EXPECT_EQ(shape(reinterpret_cast<xmlNode const*>(copy)), expected);
    ASSERT_NE(copy->intSubset, nullptr);
    EXPECT_NE(copy->intSubset, original.doc()->intSubset);
    EXPECT_EQ(copy->children, reinterpret_cast<xmlNode*>(copy->intSubset));

    // A part of it, for no document and for another one.
    xmlNode* const part = Quillmere::XML::copyNode(body, 1);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->doc, nullptr);
    EXPECT_EQ(shape(part).substr(1), shape(body).substr(1));
    Quillmere::XML::freeNode(part);
    Document target(nullptr, nullptr);
    Element holder(target, "td");
    target.append(holder);
    xmlNode* const moved = Quillmere::XML::docCopyNode(body, target.doc(), 1);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->doc, target.doc());
    Quillmere::XML::addChild(holder.node(), moved);
    EXPECT_EQ(shape(moved), shape(body));
}

} // namespace
