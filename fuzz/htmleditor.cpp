// Raw HTML of documents through the source-preserving editor (Gumbo's
// HTML5 parser under our own node records). Any bytes parse; an untouched
// tree writes its text back byte for byte; every node's bytes lie inside
// the text. One node chosen by the input is edited (an attribute of an
// element, the text of a text or comment node): the output keeps every
// source byte before and after that node's own bytes. Then nodes are
// edited and removed all over, as link and comment rewriting do, and the
// result is written in both modes and parses again, untouched again
// writing back byte for byte.

#include "fuzz.h"

#include "html/nesting.h"
#include "myhtml/attribute.h"
#include "myhtml/document.h"
#include "myhtml/fragment.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillmere::MyHTML;

namespace {

std::vector<Node> nodes(Container& container)
{
    std::vector<Node> found;
    container.traverse([&found](Node& node) {
        found.push_back(node);
        return true;
    });
    return found;
}

// Any bytes, judged without limits: the editor builds trees as deep as the
// bytes make, and markup its parser cannot build never reaches it.
size_t constexpr none = std::numeric_limits<size_t>::max();

// Edits one node and checks that only its own bytes changed.
void editOne(std::string const& text, Quillmere::Html::Nesting::Verdict const& verdict, size_t choice)
{
    Fragment fragment(text, verdict);
    std::vector<Node> all = nodes(fragment);
    if (all.empty()) return;
    Node node = all[choice % all.size()];
    size_t const begin = node.begin();
    size_t const length = node.length();
    FUZZ_CHECK(begin + length <= text.size());
    bool const positioned = !node.isVirtual();
    if (node.isElement()) {
        Attribute(node, "data-fuzz") = "a\"b<c>&d";
    } else {
        node.setNodeValue(node.isComment() ? "x-->y" : "t&<\xC2\xA0");
    }
    std::string const written = fragment.source();
    if (!positioned) {
        // Edits of nodes without bytes of their own are ignored.
        FUZZ_CHECK(written == text);
        return;
    }
    std::string_view const out(written);
    std::string_view const source(text);
    FUZZ_CHECK(out.size() >= begin + (source.size() - begin - length));
    FUZZ_CHECK(out.substr(0, begin) == source.substr(0, begin));
    FUZZ_CHECK(out.substr(out.size() - (source.size() - begin - length)) == source.substr(begin + length));
}

// Edits and removes nodes all over; returns the output.
std::string editAll(Container& container, size_t seed)
{
    size_t index = seed;
    container.traverse([&index](Node& node) {
        ++index;
        if (node.isElement()) {
            if (index % 3 == 0) Attribute(node, "href") = "https://example.com/?a=1&b=\"2\"";
            if (index % 3 == 1) Attribute(node, "class") = nullptr;
        } else if (index % 2 == 0) {
            node.setNodeValue(node.isComment() ? "[if mso]>x-->y<![endif]" : "t&<\xC2\xA0");
        }
        (void)node.textContent();
        if (index % 7 == 0) node.remove();
        return true;
    });
    container.whole(true);
    (void)container.source();
    container.whole(false);
    return container.source();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 16384) return 0;
    Fuzz::Input input(data, size);
    size_t const choice = input.byte();
    std::string const text(input.rest());

    auto const verdict = Quillmere::Html::Nesting::judge(text, none, none);
    if (!verdict.passed()) return 0;
    Document document(text, verdict);
    FUZZ_CHECK(document.source() == text);
    for (Node const& node : nodes(document)) FUZZ_CHECK(node.begin() + node.length() <= text.size());

    editOne(text, verdict, choice);

    std::string const written = editAll(document, choice);
    auto const rewritten = Quillmere::Html::Nesting::judge(written, none, none);
    if (!rewritten.passed()) return 0;
    Fragment again(written, rewritten);
    FUZZ_CHECK(again.source() == written);
    (void)editAll(again, choice + 1);
    return 0;
}
