// The HTML library's parse of a text, and the nesting scan that every parse
// runs first, side by side on the same texts: a newsletter of about 6 KB, a
// table of about 210 KB of rows, and about 110 KB of plain paragraphs.
// Parse times the whole parse a library user makes (scan included), Judged
// the parse given a verdict (no scan; the verdict's check of the text it
// judged included), Scan the scan alone as the parse runs it, so that the
// scan's share of a parse can be read off; ScanAll the scan for every
// parser, as the service runs it; Check the verdict's check alone;
// ScanEditor the scan for the editor's parser alone; Reader the reader that
// prices a request's markup (arg 1 then picks libxml2's reading).
// Arg 0 picks the text, arg 1 a whole document (1) or a fragment (0).

#include "html/document.h"
#include "html/nesting.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <string>

namespace {

using Quillmere::Html::Nesting;
using Quillmere::Html::Dom::Document;

// A mail newsletter in table layout: a header, articles with pictures and
// links, a footer; about 6 KB.
std::string newsletter()
{
    std::string html =
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "style=\"background:#f4f4f4\"><tr><td align=\"center\"><table width=\"600\" cellpadding=\"0\" "
        "cellspacing=\"0\" style=\"background:#ffffff\"><tr><td style=\"padding:20px\"><a "
        "href=\"https://shop.example/?utm_source=news&amp;utm_medium=email\"><img "
        "src=\"https://cdn.example/logo.png\" width=\"200\" alt=\"Shop\" style=\"display:block\"></a></td></tr>\n";
    for (int i = 0; i < 12; ++i) {
        std::string const n = std::to_string(i);
        html += "<tr><td class=\"article\" style=\"padding:10px 20px;font-family:Arial,sans-serif;font-size:14px;"
                "color:#333333\"><h2 style=\"margin:0 0 8px\">Article " + n + " of the week</h2>"
                "<p style=\"margin:0 0 10px\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
                "eiusmod tempor <b>incididunt</b> ut labore &amp; dolore.</p><a href=\"https://shop.example/a/" +
                n + "?utm_source=news\" style=\"color:#0066cc\">Read more &raquo;</a></td></tr>\n";
    }
    html += "<tr><td style=\"padding:20px;font-size:11px;color:#999999\">You get this mail because you asked for "
            "it. <a href=\"https://shop.example/unsubscribe\">Unsubscribe</a></td></tr></table></td></tr></table>\n";
    return html;
}

// A table of rows of cells with links, about 210 KB.
std::string rows()
{
    std::string html = "<table class=\"list\">";
    for (int i = 0; i < 1500; ++i) {
        std::string const n = std::to_string(i);
        html += "<tr class=\"row\"><td class=\"name\">Item " + n + "</td><td class=\"price\">" + n +
                ".99 EUR</td><td><a href=\"https://shop.example/item/" + n + "\">Details</a></td></tr>\n";
    }
    return html + "</table>";
}

// Paragraphs of plain text, about 110 KB.
std::string plain()
{
    std::string html;
    for (int i = 0; i < 150; ++i) {
        html += "<p>";
        for (int k = 0; k < 6; ++k)
            html += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
                    "labore et dolore magna aliqua. ";
        html += "</p>\n";
    }
    return html;
}

std::string const& text(int64_t which)
{
    static std::string const texts[] = {newsletter(), rows(), plain()};
    return texts[which];
}

void label(benchmark::State& state)
{
    static char const* const names[] = {"newsletter", "rows", "plain"};
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) != 0 ? " document" : " fragment") + " " +
                   std::to_string(text(state.range(0)).size()) + " bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(state.range(0)).size()));
}

void Parse(benchmark::State& state)
{
    if (!Quillmere::XML::available()) return state.SkipWithError("libxml2 could not be loaded");
    std::string const& html = text(state.range(0));
    for (auto _ : state) {
        Document const document(html.data(), html.size(), "utf-8", state.range(1) != 0);
        benchmark::DoNotOptimize(document.doc());
    }
    label(state);
}

void Judged(benchmark::State& state)
{
    if (!Quillmere::XML::available()) return state.SkipWithError("libxml2 could not be loaded");
    std::string const& html = text(state.range(0));
    Nesting::Verdict const verdict = Nesting::judge(html);
    for (auto _ : state) {
        Document const document(html.data(), html.size(), "utf-8", state.range(1) != 0, verdict);
        benchmark::DoNotOptimize(document.doc());
    }
    label(state);
}

// The parser of the mode, which the parse's scan follows.
Nesting::Parsers parser(benchmark::State const& state)
{
    return state.range(1) != 0 ? Nesting::libxml2Document : Nesting::libxml2Fragment;
}

void Scan(benchmark::State& state)
{
    std::string const& html = text(state.range(0));
    for (auto _ : state) {
        Nesting::Verdict const verdict = Nesting::judge(html, Nesting::maximum, Nesting::maximumElements,
                                                        Nesting::Reading::Utf8, std::numeric_limits<size_t>::max(), parser(state));
        benchmark::DoNotOptimize(verdict.bounds().nodes);
    }
    label(state);
}

// The scan as the service runs it: for every parser, the editor's too.
void ScanAll(benchmark::State& state)
{
    std::string const& html = text(state.range(0));
    for (auto _ : state) {
        Nesting::Verdict const verdict = Nesting::judge(html);
        benchmark::DoNotOptimize(verdict.bounds().nodes);
    }
    label(state);
}

void Check(benchmark::State& state)
{
    std::string const& html = text(state.range(0));
    Nesting::Verdict const verdict = Nesting::judge(html);
    for (auto _ : state) benchmark::DoNotOptimize(verdict.judges(html, Nesting::Reading::Utf8, parser(state)));
    label(state);
}

void texts(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t which : {0, 1, 2})
        for (int64_t full : {0, 1}) benchmark->Args({which, full});
}

BENCHMARK(Parse)->Apply(texts);
BENCHMARK(Judged)->Apply(texts);
BENCHMARK(Scan)->Apply(texts);
BENCHMARK(ScanAll)->Args({0, 0})->Args({1, 0})->Args({2, 0});
BENCHMARK(Check)->Apply(texts);

// The scan for the editor's parser alone.
void ScanEditor(benchmark::State& state)
{
    std::string const& html = text(state.range(0));
    for (auto _ : state) {
        Nesting::Bounds const bounds = Nesting::measure(html, Nesting::Depths(), std::numeric_limits<size_t>::max(),
                                                        Nesting::Reading::Utf8, std::numeric_limits<size_t>::max(),
                                                        Nesting::editor);
        benchmark::DoNotOptimize(bounds.nodes);
    }
    label(state);
}

BENCHMARK(ScanEditor)->Args({0, 0})->Args({1, 0})->Args({2, 0});

} // namespace
