// The raw HTML path of every message from version 24 on: parse a mail-sized
// body, rewrite every link (as link tracking does) and write the text back.

#include "myhtml/attribute.h"
#include "myhtml/fragment.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Quillmere::MyHTML;

namespace {

// About 60 KiB of table layout with links, images, inline styles and
// Outlook conditional comments, as newsletters are written.
std::string const& body()
{
    static std::string const text = [] {
        std::string html = "<!--[if mso]><table width=\"600\"><tr><td><![endif]-->\n<div class=\"wrapper\">\n";
        for (int i = 0; i < 120; ++i) {
            std::string const n = std::to_string(i);
            html += "<table role=\"presentation\" width=\"100%\" cellpadding=0 cellspacing=0 border=0><tr>"
                    "<td style=\"padding:10px 20px;font-family:Arial,sans-serif;font-size:14px;color:#333333\">"
                    "<a href=\"https://example.com/article/" + n + "?utm_source=mail&amp;utm_medium=email\" "
                    "style=\"color:#0066cc;text-decoration:none\">Article " + n + " &ndash; read more</a><br>"
                    "<img src=\"https://cdn.example.com/img/" + n + ".jpg\" width=560 alt=\"Picture " + n + "\">"
                    "<p style=\"margin:0\">Lorem ipsum dolor sit amet, consectetur adipiscing elit &amp; more.</p>"
                    "</td></tr></table>\n";
        }
        html += "</div>\n<!--[if mso]></td></tr></table><![endif]-->\n";
        return html;
    }();
    return text;
}

void Parse(benchmark::State& state)
{
    for (auto _ : state) {
        Fragment fragment(body());
        benchmark::DoNotOptimize(fragment.first());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(Parse);

void ParseAndWriteUntouched(benchmark::State& state)
{
    for (auto _ : state) {
        Fragment fragment(body());
        benchmark::DoNotOptimize(fragment.source());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(ParseAndWriteUntouched);

void RewriteEveryLink(benchmark::State& state)
{
    for (auto _ : state) {
        Fragment fragment(body());
        fragment.traverse([](Node& node) {
            if (node.isElement() && std::string_view(node.name()) == "a") {
                Attribute href(node, "href");
                if (href.value() != nullptr) {
                    std::string const tracked = std::string("https://track.example.net/c?u=") + href.value();
                    href = tracked.c_str();
                }
            }
            return true;
        });
        benchmark::DoNotOptimize(fragment.source());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(RewriteEveryLink);

} // namespace
