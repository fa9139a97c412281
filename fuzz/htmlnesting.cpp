// The nesting scan against the parsers it stands in for: whatever the bytes,
// no tree that a parser builds from them is deeper than the levels the scan
// counts, nor holds more elements than the text has start tags plus the
// elements the scan counts beyond them, nor more nodes (elements,
// attributes, texts, comments) than the scan counts. The parsers as the service uses
// them: the editor's HTML5 parse (Gumbo, the text as the content of a div,
// for fragments and whole raw-HTML bodies alike) and libxml2's, as a
// fragment and as a whole document, read as UTF-8, as another encoding it
// is told (Latin-1) and as one it picks itself. libxml2's own html, head and
// body at the bottom of a document are no levels to the scan: two more are
// allowed. The parsers are given the scan's verdict without limits, so that
// they build what the service would refuse too. And the same for the
// editor's tree of a text edited through it (attributes set, added and
// removed, comments rewritten) and parsed again: a verdict carried over the
// edits (Nesting::carry) counts no fewer nodes than the new tree holds.

#include "fuzz.h"
#include "libxml2.h"

#include "html/document.h"
#include "html/nesting.h"
#include "myhtml/attribute.h"
#include "myhtml/document.h"
#include "myhtml/fragment.h"
#include "myhtml/record.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Figures {
    size_t depth = 0;
    size_t elements = 0;
    size_t nodes = 0;
};

// Every element of the editor's tree, the fragment's root not counted.
Figures editor(Quillmere::MyHTML::Container& container)
{
    using Quillmere::MyHTML::Internal::Kind;
    using Quillmere::MyHTML::Internal::Record;
    Figures figures;
    auto const& state = container.tree().state();
    std::vector<size_t> depth(state.count, 0);
    for (size_t i = 1; i < state.count; ++i) {
        Record const& record = state.records[i];
        size_t const parent = record.parent == nullptr ? 0 : static_cast<size_t>(record.parent - state.records.get());
        depth[i] = depth[parent] + (record.kind == Kind::Element ? 1 : 0);
        ++figures.nodes;
        if (record.kind != Kind::Element) continue;
        figures.nodes += record.attributeCount;
        ++figures.elements;
        figures.depth = std::max(figures.depth, depth[i]);
    }
    return figures;
}

Figures libxml2(std::string const& text, bool full, char const* encoding,
                Quillmere::Html::Nesting::Verdict const& verdict)
{
    Figures figures;
    Quillmere::Html::Dom::Document document(text.data(), text.size(), encoding, full, verdict);
    if (document.doc() == nullptr) return figures;
    std::vector<std::pair<xmlNode*, size_t>> pending;
    for (xmlNode* child = document.doc()->children; child != nullptr; child = child->next) {
        // An empty text is not parsed: its document is a new one, with the
        // document type every new HTML document gets, which no text made.
        if (text.empty() && child->type == XML_DTD_NODE) continue;
        pending.emplace_back(child, 1);
    }
    while (!pending.empty()) {
        auto const [node, depth] = pending.back();
        pending.pop_back();
        ++figures.nodes;
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next)
            ++figures.nodes;
        ++figures.elements;
        figures.depth = std::max(figures.depth, depth);
        for (xmlNode* child = node->children; child != nullptr; child = child->next) pending.emplace_back(child, depth + 1);
    }
    return figures;
}

// "<" and an ASCII letter: the most start tags a text can have.
size_t startTags(std::string const& text)
{
    size_t count = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char const c = text[i + 1];
        if (text[i] == '<' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ++count;
    }
    return count;
}

void check(Figures const& figures, Quillmere::Html::Nesting::Bounds const& bounds, size_t starts, size_t skeleton)
{
    FUZZ_CHECK(figures.depth <= bounds.levels + skeleton);
    FUZZ_CHECK(figures.elements <= starts + bounds.elements);
    FUZZ_CHECK(figures.nodes <= bounds.nodes);
}

// Edits of the editor's tree of `text`, chosen by `random`: attributes of
// elements set, added or removed, comments rewritten; then the edited source
// parsed again, with the verdict carried over the edits when there is one.
void edited(std::string const& text, Quillmere::Html::Nesting::Verdict const& verdict, Fuzz::Random& random)
{
    using Quillmere::MyHTML::Node;
    Quillmere::MyHTML::Fragment fragment(text, verdict);
    std::vector<Node> nodes;
    fragment.traverse([&nodes](Node& node) {
        nodes.push_back(node);
        return true;
    });
    if (nodes.empty()) return;
    static char const* const names[] = {"href", "class", "id", "title", "style", "data-x"};
    for (size_t edits = 1 + random.below(4); edits-- > 0;) {
        Node& node = nodes[random.below(nodes.size())];
        if (node.isElement()) {
            std::string value(random.below(3) == 0 ? 100 + random.below(300) : random.below(8), 'v');
            char const* name = names[random.below(std::size(names))];
            if (random.below(4) == 0) Quillmere::MyHTML::Attribute(node, name) = nullptr;
            else Quillmere::MyHTML::Attribute(node, name) = value.c_str();
        } else if (!node.isText()) {
            node.setNodeValue(random.below(2) == 0 ? " x " : std::string(random.below(200), 'c').c_str());
        }
    }
    std::string const source = fragment.source();
    std::optional<Quillmere::Html::Nesting::Verdict> const carried = fragment.sourceVerdict(source);
    if (!carried) return;
    size_t constexpr none = std::numeric_limits<size_t>::max();
    using Quillmere::Html::Nesting;
    Nesting::Verdict const fresh =
        Nesting::judge(source, none, none, Nesting::Reading::Utf8, none, Nesting::editor);
    if (fresh.bounds().breaksParser) return;
    Quillmere::MyHTML::Fragment copy(source, *carried);
    Figures const built = editor(copy);
    FUZZ_CHECK(built.nodes <= carried->bounds().nodes);
    FUZZ_CHECK(fresh.bounds().nodes <= carried->bounds().nodes);
    FUZZ_CHECK(fresh.bounds().work <= carried->bounds().work);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Deep trees cost the parsers time in the square of their depth.
    if (size > 16384) return 0;
    Fuzz::keepLibxml2();
    std::string const text(reinterpret_cast<char const*>(data), size);
    using Quillmere::Html::Nesting;
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Verdict const verdict = Nesting::judge(text, none, none);
    Nesting::Bounds const& bounds = verdict.bounds();
    // Markup the editor's parser aborts on is refused before any parser
    // sees it; the scan then stops where the parser would fail.
    if (bounds.breaksParser) return 0;
    size_t const starts = startTags(text);
    {
        Quillmere::MyHTML::Fragment fragment(text, verdict);
        check(editor(fragment), bounds, starts, 0);
    }
    {
        Quillmere::MyHTML::Document whole(text, verdict);
        check(editor(whole), bounds, starts, 0);
    }
    for (bool full : {false, true}) check(libxml2(text, full, "utf-8", verdict), bounds, starts, 2);
    struct Told {
        char const* encoding;
        Nesting::Reading reading;
    };
    for (Told const told :
         {Told{"iso-8859-1", Nesting::Reading::Declared}, Told{nullptr, Nesting::Reading::Undeclared}}) {
        Nesting::Verdict const read = Nesting::judge(text, none, none, told.reading);
        for (bool full : {false, true}) check(libxml2(text, full, told.encoding, read), read.bounds(), starts, 2);
    }
    // The limits only stop the scan early: within them it answers the same.
    Quillmere::Html::Nesting::Bounds const limited = Quillmere::Html::Nesting::measure(
        text, bounds.levels, bounds.elements, Nesting::Reading::Utf8, bounds.nodes, Nesting::allParsers, bounds.work);
    FUZZ_CHECK(limited.levels == bounds.levels && limited.elements == bounds.elements &&
               limited.nodes == bounds.nodes && limited.work == bounds.work && !limited.breaksParser);
    Fuzz::Random random(text);
    edited(text, verdict, random);
    return 0;
}
