// What a parse costs against what the nesting scan charges for it: a text
// the scan admits (within a text's limits, a request's nodes and a part of
// its work) is parsed by each parser the service runs, the editor's HTML5
// parse (Gumbo, the text as the content of a div) and libxml2's, as a
// fragment and as a whole document, and the processor time of the parse
// may not pass many times what the scan predicts (its steps, a nanosecond
// each: the whole parse, reading the text and building the nodes too), nor
// fall far below it: a text charged many times what it costs would be
// refused though it parses quickly. Nor may it grow faster than the
// prediction from the text with half as many repeats to the whole: a parser
// that works more than linearly somewhere the scan does not charge is found
// so.
//
// The input is a recipe for a text that repeats a piece: its first byte
// says how often (up to 65,536 times), the next two how long the prefix and
// the repeated piece are, and the rest is the prefix, the piece and the
// suffix. Repeating markup is what makes a parser's loops long.
//
// Time is a fuzzer's oracle only: the replay of the corpus under ctest (a
// build without libFuzzer) parses every text but checks only what does not
// depend on the machine (the scan's figures under their own limits are
// the same, the parses end).

#include "fuzz.h"
#include "libxml2.h"

#include "html/document.h"
#include "html/nesting.h"
#include "toolbox/limits.h"

#include <gumbo.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Quillmere::Html::Nesting;

// The largest text made, and the share of a request's work one may take
// (a tenth: a tenth of a second of parsing, so that the fuzzer runs fast).
constexpr size_t longest = 256 * 1024;
constexpr uint64_t workShare = 10;

// The parser's time may be this many times the prediction, and this much
// more (the build's instrumentation of the allocator libxml2 uses, the
// noise of a busy machine); a parse over it is timed twice more (the least
// of the three counts), so that a pause of the machine is not taken for the
// parser's work. The prediction may be this many times the parser's time
// (the least of three counts: a pause makes a parse only slower), and this
// much more: a step is about half a nanosecond of a fast machine.
constexpr double tolerance = 50;
constexpr double slack = 0.5;
constexpr int tries = 3;
constexpr double libxml2Tolerance = 200;
constexpr double overcharge = 10;
constexpr double overchargeSlack = 0.01;

double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Gumbo's parse as the editor runs it, without the editor's records.
void gumbo(std::string const& text)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    FUZZ_CHECK(output != nullptr);
    gumbo_destroy_output(&options, output);
}

void libxml2(std::string const& text, bool full, Nesting::Verdict const& verdict)
{
    // A text libxml2 makes no document of (it stops at once) is parsed all
    // the same.
    Quillmere::Html::Dom::Document const document(text.data(), text.size(), "utf-8", full, verdict);
    (void)document.doc();
}

// The text of the recipe with the piece `count` times.
std::string made(std::string_view prefix, std::string_view piece, std::string_view suffix, size_t count)
{
    std::string text(prefix);
    text.reserve(prefix.size() + count * piece.size() + suffix.size());
    for (size_t i = 0; i < count; ++i) text.append(piece);
    text.append(suffix);
    return text;
}

// The time of one parse of `text` by `parser`, and what the scan predicts.
struct Cost {
    double spent;
    double predicted;
};

Cost cost(std::string const& text, Nesting::Parsers parser, Nesting::Verdict const& verdict)
{
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Bounds const own = Nesting::measure(text, none, none, Nesting::Reading::Utf8, none, parser);
    FUZZ_CHECK(own.work <= verdict.bounds().work && own.nodes <= verdict.bounds().nodes);
    Cost result{std::numeric_limits<double>::max(), static_cast<double>(own.work) * 1e-9};
    double const enough = tolerance * result.predicted + slack;
    // Timed again while it looks too slow, or too fast for its charge.
    auto const doubtful = [&result, enough] {
        return result.spent > enough || result.predicted > overcharge * result.spent + overchargeSlack;
    };
    for (int round = 0; round < tries && doubtful(); ++round) {
        double const start = processorSeconds();
        if (parser == Nesting::editor) gumbo(text);
        else libxml2(text, parser == Nesting::libxml2Document, verdict);
        result.spent = std::min(result.spent, processorSeconds() - start);
#ifndef HTMLCOST_TIMED
        break;
#endif
    }
    return result;
}

// The verdict on `text` when the service would parse it: within a text's
// limits and a part of a request's nodes and work.
std::optional<Nesting::Verdict> admitted(std::string const& text)
{
    auto const standard = Quillmere::Toolbox::Limits::standard();
    size_t const work = static_cast<size_t>(standard.work / workShare);
    size_t const nodes = static_cast<size_t>(standard.nodes / workShare);
    Nesting::Verdict verdict = Nesting::judge(text, Nesting::Depths(), Nesting::maximumElements,
                                              Nesting::Reading::Utf8, nodes, Nesting::allParsers, work);
    if (!verdict.passed() || text.size() / Nesting::bytesPerNode > nodes) return std::nullopt;
    // The limits only stop the scan early: within them it answers the same.
    Nesting::Bounds const limited = Nesting::measure(text, verdict.bounds().levels, verdict.bounds().elements,
                                                     Nesting::Reading::Utf8, verdict.bounds().nodes,
                                                     Nesting::allParsers, verdict.bounds().work);
    FUZZ_CHECK(limited.work == verdict.bounds().work && limited.nodes == verdict.bounds().nodes);
    return verdict;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    Fuzz::Input input(data, size);
    size_t const repeats = size_t(1) << (input.byte() % 17);
    uint8_t const prefixByte = input.byte();
    uint8_t const pieceByte = input.byte();
    std::string_view const rest = input.rest();
    size_t const prefixLength = prefixByte % (rest.size() + 1);
    size_t const pieceLength = pieceByte % (rest.size() - prefixLength + 1);
    std::string_view const prefix = rest.substr(0, prefixLength);
    std::string_view const piece = rest.substr(prefixLength, pieceLength);
    std::string_view const suffix = rest.substr(prefixLength + pieceLength);
    if (prefix.size() + suffix.size() > longest) return 0;
    size_t const room = longest - prefix.size() - suffix.size();
    size_t const count = piece.empty() ? 0 : std::min(repeats, room / piece.size());
    std::string const text = made(prefix, piece, suffix, count);
    std::optional<Nesting::Verdict> const verdict = admitted(text);
    if (!verdict) return 0;
    // Half as many pieces: a parser whose time grows faster than the scan's
    // prediction between the two does uncharged work that grows faster than
    // linearly (a factor the instrumentation of the build adds stays the
    // same in both).
    std::string const half = made(prefix, piece, suffix, count / 2);
    std::optional<Nesting::Verdict> const halfVerdict = count >= 64 ? admitted(half) : std::nullopt;

    for (Nesting::Parsers parser : {Nesting::editor, Nesting::libxml2Fragment, Nesting::libxml2Document}) {
        Cost const full = cost(text, parser, *verdict);
        [[maybe_unused]] bool const far = full.spent > tolerance * full.predicted + slack;
        [[maybe_unused]] bool const overcharged = full.predicted > overcharge * full.spent + overchargeSlack;
        [[maybe_unused]] bool faster = false;
        if (halfVerdict) {
            Cost const halved = cost(half, parser, *halfVerdict);
            faster = full.spent > 0.05 && full.spent > 3.2 * halved.spent + 0.02 &&
                     full.predicted < 2.5 * halved.predicted;
            if (faster) {
                // Timed again, both, to tell a parser from a pause.
                Cost const again = cost(text, parser, *verdict);
                Cost const halvedAgain = cost(half, parser, *halfVerdict);
                faster = std::min(full.spent, again.spent) >
                         3.2 * std::max(halved.spent, halvedAgain.spent) + 0.02;
            }
            if (faster) {
                std::fprintf(stderr, "parser %u: %.3f s for %zu bytes, %.3f s for half as many pieces\n", parser,
                             full.spent, text.size(), halved.spent);
            }
        }
        if (far || overcharged) {
            std::fprintf(stderr, "parser %u: %.3f s for %zu bytes (%.3f s predicted)\n", parser, full.spent,
                         text.size(), full.predicted);
        }
#ifdef HTMLCOST_TIMED
        // Growing faster than predicted, and already well above it: the
        // ratio alone is noisy in a fuzzing process (its allocator's state).
        // libxml2 allocates for every error it reports, through this
        // process's allocator and the sanitizer's: its time here depends on
        // their state more than on its own work, and only a gross miss is
        // taken for one.
        bool const gumbo = parser == Nesting::editor;
        FUZZ_CHECK(!(gumbo && faster && full.spent > 5 * full.predicted + 0.1));
        FUZZ_CHECK(!far || (!gumbo && full.spent < libxml2Tolerance * full.predicted + 1));
        // Charged far more than it costs: a request would be refused a
        // text that parses quickly.
        FUZZ_CHECK(!overcharged);
#endif
    }
    return 0;
}
