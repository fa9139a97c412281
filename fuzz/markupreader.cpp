// The reader that prices request markup before any parser reads it, against
// the parsers it prices for: whatever the bytes, no tree that the editor's
// HTML5 parser (Gumbo, the text as the content of a div) or libxml2's HTML
// parser (a fragment read as UTF-8) builds from them holds more nodes
// (elements, attributes, texts, comments) than the reader counts, nor more
// elements than its start tags and the elements made beyond them. So for
// the text read whole; read in pieces, as a template's output is; with a
// run of it standing apart as a value written into the rest (for libxml2,
// in a text of well-formed UTF-8); and for that value read alone where it
// is safe to stand in text. A reading told to stop
// past a number of nodes says more than that, or what it says unstopped.

#include "fuzz.h"
#include "libxml2.h"

#include "html/markupreader.h"
#include "support/markuptrees.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

using Quillmere::Html::MarkupReader;
using Parser = MarkupReader::Parser;
using Counts = MarkupReader::Counts;

using TestSupport::MarkupTrees::Tree;
using TestSupport::MarkupTrees::built;

// The counts are at least what the parser builds from `text`. An empty text
// is no markup (the document libxml2 reads it into holds a node of its own).
void covers(Tree const& tree, std::string const& text, Counts const& counts)
{
    if (text.empty()) return;
    FUZZ_CHECK(tree.nodes <= counts.nodes());
    FUZZ_CHECK(tree.elements <= counts.tags + counts.made);
}

bool operator==(Counts const& a, Counts const& b)
{
    return a.tags == b.tags && a.attributes == b.attributes && a.texts == b.texts && a.made == b.made;
}

// `text` read from its beginning in the pieces `pieces`: false where the
// reader gives up.
bool inPieces(std::vector<std::string_view> const& pieces, Parser parser, Counts& counts)
{
    MarkupReader::State state = MarkupReader::start();
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!MarkupReader::read(pieces[k], parser, state, counts, {}, k + 1 == pieces.size())) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The parsers' trees cost them time in the square of their depth.
    if (size > 16384) return 0;
    Fuzz::keepLibxml2();
    std::string const text(reinterpret_cast<char const*>(data), size);
    Fuzz::Random random(text);
    // A run of the text that stands apart as a value written into the rest,
    // a placeholder byte in its place: none to 64 bytes (one of none joins
    // the bytes around it, which the reader allows for).
    size_t const at = random.below(size);
    size_t const length = size == 0 ? 0 : random.below(std::min<size_t>(size - at, 64) + 1);
    std::string const value = text.substr(at, length);
    std::string const placed = text.substr(0, at) + "x" + text.substr(at + length);
    for (Parser const parser : {Parser::editor, Parser::libxml2}) {
        Tree const tree = built(text, parser);
        Counts const whole = MarkupReader::whole(text, parser);
        covers(tree, text, whole);

        Counts pieces;
        if (inPieces(Fuzz::cut(text, random, 24), parser, pieces)) covers(tree, text, pieces);

        uint64_t const stop = random.below(whole.nodes() + 1);
        Counts const stopped = MarkupReader::whole(text, parser, stop);
        FUZZ_CHECK(stopped.nodes() > stop || stopped == whole);

        // libxml2 reads a text of broken UTF-8 by what follows the break,
        // values included: a value stands apart only in text it reads as
        // written.
        if (size == 0 || (parser == Parser::libxml2 && !Fuzz::validUtf8(text))) continue;
        MarkupReader::Value const written = MarkupReader::value(value, parser);
        if (written.markup() && written.safe) covers(built(value, parser), value, written.counts);
        MarkupReader::Hole const hole{at, &written};
        MarkupReader::State state = MarkupReader::start();
        Counts around;
        bool const read = MarkupReader::read(placed, parser, state, around, {&hole, 1}, true);
        bool const inert = MarkupReader::inert(placed, parser, {&hole, 1});
        // The text with the value in its place is the text itself.
        if (read) covers(tree, text, around);
        if (inert) covers(tree, text, MarkupReader::whole(placed, parser));
    }
    return 0;
}
