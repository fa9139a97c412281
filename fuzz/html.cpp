// HTML content from documents and feeds: any bytes parse (libxml2, opened
// at run time, repairs what it reads) as a fragment or a whole document.
// The tree is walked, edited as the document engine does (inline styles,
// classes, conditional comments opened and written back) and written;
// a tree that holds anything is written as something, an escaped comment
// can never end early, and what was written parses again. The nesting scan
// reads the same bytes, and a higher limit never turns away text that a
// lower one accepts.

#include "fuzz.h"
#include "libxml2.h"

#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "html/mscomment.h"
#include "html/nesting.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Html::Dom;

namespace {

void exercise(Document& document)
{
    std::vector<Node> elements;
    std::vector<Node> comments;
    document.traverse([&](Node& node) {
        if (node.node()->type == XML_ELEMENT_NODE) elements.push_back(node);
        if (node.node()->type == XML_COMMENT_NODE) comments.push_back(node);
        return true;
    });
    for (size_t i = 0; i < elements.size() && i < 16; ++i) {
        Element element(elements[i]);
        if (i % 3 == 0) element.css("color", "red");
        if (i % 3 == 1) element.css("margin", "");
        if (i % 4 == 0) element.addClass("x");
    }
    for (size_t i = 0; i < comments.size() && i < 8; ++i) {
        std::string const text = Comment(comments[i]).text();
        FUZZ_CHECK(!Comment::unsafe(Comment::escape(text)));
        try {
            MSComment conditional = comments[i];
            std::vector<Node> inside;
            conditional.traverse([&inside](Node& node) {
                if (node.node()->type == XML_ELEMENT_NODE) inside.push_back(node);
                return true;
            });
            // Attribute edits alone (carried into the comment's own text)
            // in every other comment, elements added in the rest.
            for (size_t j = 0; j < inside.size() && j < 4; ++j) {
                Element element(inside[j]);
                if (i % 2 == 1) {
                    element.append("b", "x");
                } else if (j % 3 == 0) {
                    element.attribute("href", "https://t.example/?a=1&b=\"2\"'");
                } else if (j % 3 == 1) {
                    element.attribute("src", nullptr);
                } else if (xmlAttr* first = element.node()->properties) {
                    Quillmere::XML::removeProp(first);
                }
            }
        } catch (std::runtime_error const&) {
            // Not a conditional comment.
        }
    }
    std::string const content = document.content();
    std::string const html = document.html(false);
    FUZZ_CHECK(content.empty() || !html.empty());
    (void)document.html(true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    char const* text = reinterpret_cast<char const*>(data);
    Fuzz::Random random(std::string_view(text, size));
    // Judged without limits, so that libxml2 builds trees as deep as the
    // bytes make; markup the HTML5 parser cannot build is refused for every
    // parser, and there is nothing more to check.
    size_t constexpr none = std::numeric_limits<size_t>::max();
    auto const verdict = Quillmere::Html::Nesting::judge(std::string_view(text, size), none, none);
    if (!verdict.passed()) return 0;
    Document document(text, size, "utf-8", random.below(3) == 0, verdict);
    size_t const limit = random.below(64);
    if (!Quillmere::Html::Nesting::exceeds(std::string_view(text, size), limit)) {
        FUZZ_CHECK(!Quillmere::Html::Nesting::exceeds(std::string_view(text, size), limit + 1));
    }
    exercise(document);
    std::string const written = document.content();
    auto const rewritten = Quillmere::Html::Nesting::judge(written, none, none);
    if (!rewritten.passed()) return 0;
    Document again(written.data(), written.size(), "utf-8", false, rewritten);
    exercise(again);
    return 0;
}
