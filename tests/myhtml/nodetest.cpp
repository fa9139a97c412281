// Navigation, node predicates, texts, the walk, attribute handles, and the
// failures of parsing.

#include "myhtml/arena.h"
#include "myhtml/attribute.h"
#include "myhtml/fragment.h"
#include "myhtml/record.h"
#include "myhtml/status.h"
#include "myhtml/tree.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace Quillmere::MyHTML;
using MyHtmlTest::nth;
using MyHtmlTest::walked;

TEST(MyHtmlNode, KindsNamesAndTexts)
{
    Fragment fragment("<P>a&amp;b<!-- c --><svg><Path/></svg></P>");
    Node p = fragment.first();
    EXPECT_STREQ(p.name(), "p");
    EXPECT_TRUE(p.isElement());
    Node text = p.firstChild();
    EXPECT_STREQ(text.name(), "-text");
    EXPECT_TRUE(text.isText());
    EXPECT_STREQ(text.text(), "a&b");
    Node comment = text.next();
    EXPECT_STREQ(comment.name(), "_comment");
    EXPECT_TRUE(comment.isComment());
    EXPECT_STREQ(comment.text(), " c ");
    EXPECT_STREQ(comment.next().firstChild().name(), "path");
    EXPECT_EQ(p.text(), nullptr);
    EXPECT_EQ(Node().name(), nullptr);
    // Positions are the start tag, the whole comment, the run of text.
    EXPECT_EQ(p.begin(), 0u);
    EXPECT_EQ(p.length(), 3u);
    EXPECT_EQ(text.begin(), 3u);
    EXPECT_EQ(text.length(), 7u);
    EXPECT_EQ(comment.begin(), 10u);
    EXPECT_EQ(comment.length(), 10u);
}

TEST(MyHtmlNode, VirtualAndIgnoredNodes)
{
    // tbody is implied; the second b is the copy that formatting
    // reconstruction makes (its start tag is the first b's); the p made for
    // a stray "</p>" has neither bytes nor children.
    Fragment fragment("<table><tr><td>1</td></tr></table><b>x<p>y</b>z</p><i></p>w</i>");
    Node tbody = nth(fragment, "tbody");
    EXPECT_TRUE(tbody.isVirtual());
    EXPECT_FALSE(tbody.isIgnored());
    EXPECT_EQ(tbody.length(), 0u);
    Node copy = nth(fragment, "b", 1);
    EXPECT_TRUE(copy.isVirtual());
    EXPECT_FALSE(copy.isIgnored());
    EXPECT_FALSE(nth(fragment, "b", 0).isVirtual());
    Node empty = nth(fragment, "p", 1);
    EXPECT_TRUE(empty.isVirtual());
    EXPECT_TRUE(empty.isIgnored());
    // Navigation passes over the ignored p: the i element's first child is
    // the text after it, and the walk never shows it.
    EXPECT_STREQ(nth(fragment, "i").firstChild().text(), "w");
    EXPECT_EQ(walked(fragment), "table tbody tr td -text b -text p b -text -text i -text");

    // Removing a node makes it ignored, and a bytes-less parent whose
    // children are all gone becomes ignored too.
    Fragment removed("<table><tr><td>1</td></tr></table>");
    Node body = nth(removed, "tbody");
    nth(removed, "tr").remove();
    EXPECT_TRUE(body.isIgnored());
    EXPECT_FALSE(nth(removed, "table").firstChild().valid());
    EXPECT_FALSE(Node().isVirtual());
    EXPECT_FALSE(Node().isIgnored());
}

TEST(MyHtmlNode, SiblingsAndChildrenPassOverIgnoredNodes)
{
    Fragment fragment("<div><i>a</i><b>b</b><u>c</u></div>");
    Node div = fragment.first();
    EXPECT_STREQ(div.firstChild().name(), "i");
    EXPECT_STREQ(div.lastChild().name(), "u");
    nth(fragment, "i").remove();
    nth(fragment, "u").remove();
    Node b = div.firstChild();
    EXPECT_STREQ(b.name(), "b");
    EXPECT_EQ(div.lastChild(), b);
    EXPECT_FALSE(b.next().valid());
    EXPECT_FALSE(b.prev().valid());
    EXPECT_EQ(b.parent(), div);
}

TEST(MyHtmlNode, TextContentCollectsTextsAndComments)
{
    Fragment fragment("<p>a<!--c-->b<b>d<i>e</i></b></p>f");
    EXPECT_EQ(fragment.first().textContent(), "acbde");
    Node text = nth(fragment, "-text", 4);
    EXPECT_EQ(text.textContent(), "f");
    nth(fragment, "-text", 1).setNodeValue("B");
    EXPECT_EQ(fragment.first().textContent(), "acBde");
    EXPECT_EQ(Node().textContent(), "");
}

TEST(MyHtmlNode, WalkVisitsInDocumentOrderAndSkipsOnFalse)
{
    Fragment fragment("<div><p>a</p><table><tr><td>b</td></tr></table></div><!--c-->");
    std::string names;
    fragment.traverse([&names](Node& node) {
        names += std::string(node.name()) + ' ';
        return std::string(node.name()) != "table";
    });
    EXPECT_EQ(names, "div p -text table _comment ");

    std::string children;
    nth(fragment, "div").traverse([&children](Node& node) {
        children += std::string(node.name()) + ' ';
        return true;
    });
    EXPECT_EQ(children, "p -text table tbody tr td -text ");

    // A callback that removes its node is not taken into the node's
    // children, and the walk goes on with the next sibling.
    std::string kept;
    fragment.traverse([&kept](Node& node) {
        kept += std::string(node.name()) + ' ';
        if (std::string(node.name()) == "p") node.remove();
        return true;
    });
    EXPECT_EQ(kept, "div p table tbody tr td -text _comment ");

    Fragment empty("");
    EXPECT_EQ(walked(empty), "");
}

TEST(MyHtmlAttribute, ReadsAndKeepsValuesReadable)
{
    Fragment fragment("<a HREF=\"x&amp;y\" title data-x=1>l</a>");
    Node a = fragment.first();
    Attribute href(a, "href");
    EXPECT_TRUE(href.exists());
    EXPECT_STREQ(href.value(), "x&y");
    EXPECT_STREQ(Attribute(a, "title").value(), "");
    EXPECT_EQ(Attribute(a, "alt").value(), nullptr);
    EXPECT_FALSE(Attribute(Node(), "alt").exists());

    char const* before = href.value();
    Attribute(a, "href") = "z";
    Attribute(a, "href") = nullptr;
    // The old text is still there to read.
    EXPECT_STREQ(before, "x&y");
    EXPECT_EQ(Attribute(a, "href").value(), nullptr);

    std::string list;
    Attribute(a, "href") = "n";
    a.attributes([&list](char const* name, char const* value) { list += std::string(name) + '=' + value + ';'; });
    EXPECT_EQ(list, "title=;data-x=1;href=n;");
    EXPECT_EQ(a.status(), Status::Changed);
}

TEST(MyHtmlAttribute, UntouchedWhenNothingChanges)
{
    Fragment fragment("<table><tr><td>x</td></tr></table>");
    Node body = nth(fragment, "tbody");
    Attribute(body, "class") = "x";
    EXPECT_EQ(body.status(), Status::Untouched);
    EXPECT_EQ(Attribute(body, "class").value(), nullptr);
    Node td = nth(fragment, "td");
    Attribute(td, "class") = nullptr;
    EXPECT_EQ(td.status(), Status::Untouched);
    // A removed node is virtual: its attributes can no longer be set.
    Node copy = td;
    td.remove();
    Attribute(copy, "class") = "y";
    EXPECT_EQ(Attribute(copy, "class").value(), nullptr);
}

TEST(MyHtmlStatus, Texts)
{
    EXPECT_STREQ(myhtml_status_to_string(0), "OK");
    EXPECT_STREQ(myhtml_status_to_string(2), "Failed to allocate memory");
    EXPECT_STREQ(myhtml_status_to_string(18), "Failed to create sem(@TODO@) in thread");
    EXPECT_STREQ(myhtml_status_to_string(50), "Failed to malloc the sem(@TODO) prefix in thread");
    EXPECT_STREQ(myhtml_status_to_string(98), "No more free slots available");
    EXPECT_STREQ(myhtml_status_to_string(1), "Unknown error");
    EXPECT_STREQ(myhtml_status_to_string(99), "Unknown error");
}

TEST(MyHtmlTree, TextsBeyondTheLimitFail)
{
    EXPECT_NO_THROW(Fragment("abcd", 4));
    try {
        Fragment fragment("abcde", 4);
        FAIL() << "parsed";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "failed to parse fragment: Failed to allocate memory");
    }
}

TEST(MyHtmlTree, DocumentModeKeepsTheDocumentsOwnElements)
{
    Handle handle;
    std::string const text = "<!-- top --><html><body class=b><p>x</p></body></html>";
    Tree tree(handle, text.data(), text.size(), false);
    EXPECT_FALSE(tree.fragment());
    Node first = tree.first();
    EXPECT_STREQ(first.name(), "_comment");
    Node html = first.next();
    EXPECT_STREQ(html.name(), "html");
    // The implied head holds nothing that has bytes: the walk passes it by.
    Node head(html.tree(), html.record()->first);
    EXPECT_STREQ(head.name(), "head");
    EXPECT_TRUE(head.isIgnored());
    EXPECT_STREQ(html.firstChild().name(), "body");
    EXPECT_STREQ(Attribute(html.lastChild(), "class").value(), "b");
}

// Gumbo reads some of the memory it allocates before it writes it: the tree
// of a text must not depend on what earlier trees of the thread left in the
// chunks their arenas hand on. This markup (found by fuzzing: tables with
// text, columns and svg to foster out) came out in another shape once the
// chunks held other bytes than zeros.
TEST(MyHtmlTree, TheTreeDoesNotDependOnWhatEarlierTreesLeft)
{
    std::string const text =
        "><b d=p><p>x<p>d<p><<table>?<r><e><d>b<r><<d>b<tr>\xc8" "<e><d>b<tr>t<r>svg\xc3" "&&\xda" "\xd7"
        "3a<d>t<g>><g><l><d>a<g\xc3" "&<t<ble>><g><col><r>t<g\xc3" "\xda" "\xd7"
        "3<td<gco<td>a<d>g<g><col><td>a<d>b<g><col><td>lsvg\xc3" "&&\xc3" "&&&6<t><r>t<svg\xc3" "&&\xda"
        "\xd7" "3<tdg<g><col><td>a<d>t<g><g><g><col><td>a<d></s\xc3"
        "&&6<tdg><tr><gcol<tda<db<g<<g<col<td>a<d>b<g><col><td>a<olsvg\xc3"
        "&le>><g><col><g><tr>8<t<svg\xc3" "&&\xda" "\xd7" "3<tdg";
    auto shape = [&text](int fill) {
        {
            // Chunks of every size, full of `fill`, for the next arenas.
            Internal::Arena spent(size_t(1) << 20);
            for (size_t size = 256; size <= (size_t(1) << 20); size *= 2) {
                for (int i = 0; i < 3; ++i) std::memset(spent.allocate(size), fill, size);
            }
        }
        Fragment fragment(text);
        Internal::TreeState const& state = fragment.tree().state();
        std::string parents;
        for (size_t i = 1; i < state.count; ++i) {
            Internal::Record const* parent = state.records[i].parent;
            parents += std::to_string(parent == nullptr ? 0 : parent - state.records.get()) + ' ';
        }
        return parents;
    };
    std::string const zeros = shape(0);
    EXPECT_EQ(shape(0xFF), zeros);
    EXPECT_EQ(shape(0x5A), zeros);
}
