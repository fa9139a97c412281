// Hostile markup at the request's bound on a parse's work: for each kind of
// markup that makes a parser do more than linear work (many attributes on
// one element, nested formatting elements of many equal attributes, html
// start tags that merge into the root, end tags under a deep stack, text
// under a deep formatting element, references, ...), a text whose scan
// counts about as many steps as a request may spend, parsed by the parser
// that works hardest on it (the largest such text a request may have
// parsed: its work, its nodes or its length at the request's bound). The
// time of one parse, divided by the steps the scan counted for it (counter
// ns_per_step), is what a step costs: about a nanosecond where the work is
// the bound, so that the bound is about a second of parsing.
// Arg 0 picks the markup, arg 1 the parser (0 the editor's, 1 libxml2's
// fragment parse, 2 its document parse). Ordinary parses a newsletter by
// each parser (the arg), for its steps beside the bound's; Refused times
// the refusal of markup far beyond the bound under a request's budget.

#include "html/document.h"
#include "html/nesting.h"
#include "myhtml/fragment.h"
#include "toolbox/budget.h"
#include "toolbox/limits.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Quillmere::Html::Nesting;

std::string times(std::string const& piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

struct Markup {
    char const* name;
    // The text of size `n`: its work grows with n.
    std::function<std::string(size_t)> make;
};

std::vector<Markup> const& markups()
{
    static std::vector<Markup> const all = {
        {"attributes",
         [](size_t n) {
             std::string text = "<i";
             for (size_t i = 0; i < n; ++i) text += " a" + std::to_string(i);
             return text + "></i>";
         }},
        {"formatting",
         [](size_t n) {
             std::string text;
             for (size_t j = 0; j < n; ++j) {
                 text += "<b";
                 for (size_t i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=1";
                 text += " z=" + std::to_string(j) + ">";
             }
             return text;
         }},
        {"roots",
         [](size_t n) {
             std::string text;
             for (size_t i = 0; i < n; ++i) text += "<html a" + std::to_string(i) + ">";
             return text;
         }},
        {"end tags", [](size_t n) { return times("<span>", 999) + times("</x>", n); }},
        {"blocked end tags", [](size_t n) { return "<span><div>" + times("<b>", 997) + times("</span>", n); }},
        {"text under bold", [](size_t n) { return times("<span>", 998) + "<b>" + std::string(n, 'x'); }},
        {"rules", [](size_t n) { return times("<span>", 998) + times("<hr>", n); }},
        {"tables", [](size_t n) { return times("<span>", 998) + times("<table></table>", n); }},
        {"bodies", [](size_t n) { return times("<span>", 998) + times("<body>", n); }},
        {"listed", [](size_t n) {
             std::string text;
             for (size_t i = 0; i < n; ++i) text += "<b z=" + std::to_string(i) + ">";
             return text;
         }},
        {"references", [](size_t n) { return times("&a;", n); }},
        {"attribute references", [](size_t n) { return "<i title=\"" + times("&a", n) + "\">"; }},
        {"copies", [](size_t n) { return "<p><a href=" + std::string(n, 'x') + ">1" + times("<p>2", 2000); }},
    };
    return all;
}

Nesting::Parsers parser(int64_t which)
{
    return which == 0 ? Nesting::editor : which == 1 ? Nesting::libxml2Fragment : Nesting::libxml2Document;
}

// Whether a request could have `text` parsed by the parser: within the
// bounds of one text and of a request's budget (its nodes, its work).
bool admitted(std::string const& text, Nesting::Parsers parsers)
{
    auto const standard = Quillmere::Toolbox::Limits::standard();
    if (text.size() / Nesting::bytesPerNode > standard.nodes) return false;
    return Nesting::judge(text, Nesting::maximum, Nesting::maximumElements, Nesting::Reading::Utf8, standard.nodes,
                          parsers, standard.work)
        .passed();
}

// The largest text of `markup` the parser may be asked to parse (its work
// about the request's bound, or its nodes or its text at theirs).
std::string const& atTheBound(int64_t markup, int64_t which)
{
    static std::vector<std::string> texts(markups().size() * 3);
    std::string& text = texts[static_cast<size_t>(markup * 3 + which)];
    if (!text.empty()) return text;
    Markup const& m = markups()[static_cast<size_t>(markup)];
    size_t low = 1;
    size_t high = 2;
    while (admitted(m.make(high), parser(which))) high *= 2;
    while (high - low > 1 + low / 64) {
        size_t const middle = low + (high - low) / 2;
        if (admitted(m.make(middle), parser(which))) low = middle;
        else high = middle;
    }
    text = m.make(low);
    return text;
}

void Hostile(benchmark::State& state)
{
    if (state.range(1) != 0 && !Quillmere::XML::available()) return state.SkipWithError("libxml2 could not be loaded");
    std::string const& text = atTheBound(state.range(0), state.range(1));
    Nesting::Parsers const parsers = parser(state.range(1));
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Verdict const verdict = Nesting::judge(text, none, none, Nesting::Reading::Utf8, none, parsers);
    for (auto _ : state) {
        if (state.range(1) == 0) {
            Quillmere::MyHTML::Fragment const fragment(text, verdict);
            benchmark::DoNotOptimize(fragment.original().size());
        } else {
            Quillmere::Html::Dom::Document const document(text.data(), text.size(), "utf-8", state.range(1) == 2,
                                                          verdict);
            benchmark::DoNotOptimize(document.doc());
        }
    }
    state.SetLabel(std::string(markups()[static_cast<size_t>(state.range(0))].name) + ", " +
                   std::to_string(text.size()) + " bytes, " + std::to_string(verdict.bounds().nodes) + " nodes");
    state.counters["steps"] = static_cast<double>(verdict.bounds().work);
    state.counters["ns_per_step"] = benchmark::Counter(
        static_cast<double>(verdict.bounds().work) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// About 60 KiB of a newsletter's table layout with links, images, inline
// styles and Outlook conditional comments: what ordinary markup costs, in
// time and in steps.
std::string const& newsletter()
{
    static std::string const text = [] {
        std::string html = "<!--[if mso]><table width=\"600\"><tr><td><![endif]-->\n<div class=\"wrapper\">\n";
        for (int i = 0; i < 120; ++i) {
            std::string const n = std::to_string(i);
            html += "<table role=\"presentation\" width=\"100%\" cellpadding=0 cellspacing=0 border=0><tr>"
                    "<td style=\"padding:10px 20px;font-family:Arial,sans-serif;font-size:14px;color:#333333\">"
                    "<font face=Arial><a href=\"https://example.com/article/" + n +
                    "?utm_source=mail&amp;utm_medium=email\" style=\"color:#0066cc\">Article " + n +
                    " &ndash; read more</a><br><img src=\"https://cdn.example.com/img/" + n +
                    ".jpg\" width=560 alt=\"Picture " + n + "\"><p style=\"margin:0\">Lorem ipsum dolor sit "
                    "amet, <b>consectetur</b> adipiscing elit &amp; more.</p></td></tr></table>\n";
        }
        return html + "</div>\n<!--[if mso]></td></tr></table><![endif]-->\n";
    }();
    return text;
}

void Ordinary(benchmark::State& state)
{
    if (state.range(0) != 0 && !Quillmere::XML::available()) return state.SkipWithError("libxml2 could not be loaded");
    std::string const& text = newsletter();
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Verdict const verdict =
        Nesting::judge(text, none, none, Nesting::Reading::Utf8, none, parser(state.range(0)));
    for (auto _ : state) {
        if (state.range(0) == 0) {
            Quillmere::MyHTML::Fragment const fragment(text, verdict);
            benchmark::DoNotOptimize(fragment.original().size());
        } else {
            Quillmere::Html::Dom::Document const document(text.data(), text.size(), "utf-8", state.range(0) == 2,
                                                          verdict);
            benchmark::DoNotOptimize(document.doc());
        }
    }
    state.SetLabel("newsletter, " + std::to_string(text.size()) + " bytes, " +
                   std::to_string(verdict.bounds().nodes) + " nodes");
    state.counters["steps"] = static_cast<double>(verdict.bounds().work);
}

BENCHMARK(Ordinary)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Markup far beyond the bound, as a request sends it: the time until the
// editor's parse of it is refused (the scan's, which stops once the work
// passes what the request's budget has left).
std::string const& beyond(int64_t which)
{
    static std::vector<std::string> const texts = [] {
        auto attributes = [](size_t count, std::string const& value) {
            std::string text;
            for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + value;
            return text;
        };
        std::string formatting;
        for (size_t i = 0; i < 490; ++i) formatting += "<b" + attributes(505, "=1") + " z=" + std::to_string(i) + ">";
        std::string roots;
        for (size_t i = 0; i < 60000; ++i) roots += "<html a" + std::to_string(i) + ">";
        return std::vector<std::string>{"<i" + attributes(240000, "") + "></i>", formatting, roots,
                                        times("<span>", 999) + times("</x>", 3900000)};
    }();
    return texts[static_cast<size_t>(which)];
}

void Refused(benchmark::State& state)
{
    std::string const& text = beyond(state.range(0));
    for (auto _ : state) {
        Quillmere::Toolbox::Budget budget(Quillmere::Toolbox::Limits::standard());
        Quillmere::Toolbox::Budget::Scope const scope(&budget);
        try {
            Quillmere::MyHTML::Fragment const fragment(text);
            state.SkipWithError("not refused");
        } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
        }
    }
    static char const* const names[] = {"240,000 attributes", "490 formatting elements of 506 attributes",
                                        "60,000 html start tags", "3,900,000 end tags under 999 spans"};
    state.SetLabel(std::string(names[state.range(0)]) + ", " + std::to_string(text.size()) + " bytes");
}

BENCHMARK(Refused)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void everything(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t markup = 0; markup < static_cast<int64_t>(markups().size()); ++markup)
        for (int64_t which : {0, 1, 2}) benchmark->Args({markup, which});
}

BENCHMARK(Hostile)->Apply(everything)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

} // namespace
