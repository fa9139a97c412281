// The document's repair of text that is not UTF-8 is the filters' one: one
// U+FFFD for each maximal subpart of an ill-formed sequence, as Python's
// decoder writes them (bytes.decode('utf-8', 'replace'); the expectations
// below were recorded once from Python 3.11).

#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillmere::Html::Dom;

namespace {

TEST(HtmlUtf8Repair, TextsAttributesAndCommentsAreRepairedAsPythonDecodes)
{
    std::string const fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string repaired;
    };
    Case const cases[] = {
        // A second byte out of its lead byte's range: two subparts.
        {"\xE0\x80", fffd + fffd},
        {"a\xE0\x80" "b", "a" + fffd + fffd + "b"},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        // A sequence cut short, at the end or before another byte: one.
        {"\xE1\x80", fffd},
        {"\xE2\x82(", fffd + "("},
        {"\xF0\x90\x80" "x", fffd + "x"},
        {"\xF1\x80\x80\xC3\xA9", fffd + "\xC3\xA9"},
        // Bytes that begin nothing: one each.
        {"\x80\xBF", fffd + fffd},
        {"caf\xE9", "caf" + fffd},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Document document = HtmlTest::parse("<p></p>", false);
        Element paragraph(Node(document.doc()->children));
        paragraph.attribute("title", c.bytes.c_str());
        paragraph.append("b", c.bytes.c_str());
        Comment note(paragraph, c.bytes.c_str());
        EXPECT_EQ(document.content(),
                  "<p title=\"" + c.repaired + "\"><b>" + c.repaired + "</b><!--" + c.repaired + "--></p>");
    }
}

} // namespace
