// Style sheets from documents: any text is scanned and parsed (only the
// scanner's own std::runtime_error may leave), written back, and inlined
// into an HTML fragment, with its rules matched node by node as the
// element collector does. A sheet without a string or address left open
// writes a text that reads back as rules with the same declarations. (Text
// cut off inside a string or an address is written as it stands, so such a
// sheet may read back differently.)

#include "fuzz.h"
#include "libxml2.h"

#include "css/element.h"
#include "css/scanner.h"
#include "css/stylesheet.h"
#include "css/tokens.h"
#include "html/document.h"

#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Sheet = Quillmere::CSS::Stylesheet<Quillmere::Html::Dom::Document, Quillmere::Html::Dom::Node>;
namespace Dom = Quillmere::Html::Dom;

// Fragments with the selectors' favourite shapes.
char const* const fragments[] = {
    "<div class=\"show-for-small\"><p><b>x</b></p></div><i>y</i>",
    "<table><tr><td class=\"x\" style=\"padding:1px\">1</td></tr></table>",
    "<p id=\"i\" class=\"a b c\" style=\"color:green!important;margin:0\">x</p><p class=\"a\">y</p>",
    "<div class=\"x\"><span><i><span><b>1</b></span></i></span></div><a rel=\"a bc\" lang=\"en-US\">2</a>",
    "<p><a>1</a><b>2</b><a>3</a> <b>4</b></p><img alt=\"\"><img alt=\"x\" title=\"\xe2\x98\xba\">",
};

// Whether the scanner finds a string or an address left open in the text.
bool leftOpen(std::string_view text)
{
    Quillmere::CSS::Scanner scanner(nullptr);
    scanner.load(text.data(), text.size());
    for (int token = scanner.next(); token != Quillmere::CSS::Token::End; token = scanner.next()) {
        if (token == Quillmere::CSS::Token::BAD_STRING || token == Quillmere::CSS::Token::BAD_URI) return true;
    }
    return false;
}

// The declarations of each rule of a sheet that declares something, by
// name. (A rule without a supported selector is not written; the blanks of
// selectors that error recovery rebuilt may be written differently.)
using Shape = std::vector<std::vector<std::pair<std::string, std::string>>>;

Shape shape(Sheet const& sheet)
{
    Shape result;
    for (auto const& rule : sheet.rules()) {
        bool selects = false;
        for (auto const& selector : rule.selectors().list()) selects = selects || !selector.unsupported();
        if (rule.declarations().map().empty() || !selects) continue;
        std::vector<std::pair<std::string, std::string>> declarations;
        for (auto const& [name, declaration] : rule.declarations().map()) {
            declarations.emplace_back(name, declaration.toString());
        }
        result.push_back(std::move(declarations));
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    Sheet sheet;
    try {
        sheet.append(text.data(), text.size());
    } catch (std::runtime_error const&) {
        return 0;
    }
    std::string const first = sheet.toString();

    if (!leftOpen(text)) {
        Sheet again;
        again.append(first.data(), first.size());
        FUZZ_CHECK(shape(again) == shape(sheet));
    }

    Fuzz::Random random(text);
    char const* const html = fragments[random.below(std::size(fragments))];
    Dom::Document document(html, std::char_traits<char>::length(html), "utf-8", false);
    sheet.inlinize(document);
    (void)document.content();
    if (document.doc()->children != nullptr) {
        Quillmere::CSS::Element<Dom::Node> element(Dom::Node(document.doc()->children));
        for (auto const& rule : sheet.rules()) element.add(rule);
    }
    return 0;
}
