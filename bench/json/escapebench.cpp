// Writing a message into the answer's JSON as a string: the escaper that
// scans 16 bytes at a time against the one the answer's writer used before
// (eight bytes at a time, then byte by byte from the first byte to escape
// on), over a message the daemon wrote (a newsletter with embedded
// pictures: quoted-printable HTML and base64, a CR LF every 78 bytes, many
// slashes), the same message 30 times over (about 1 MB, as a message of
// some 500 blocks), text with no byte to escape, and text of escapes only.

#include "json/escape.h"

#include "escapereference.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The escaper the answer's JSON was written with before.
constexpr auto previous = JsonTest::reference;

std::string const& message()
{
    static std::string const text = [] {
        std::ifstream file(GLIMMERANT_FIXTURES "/messages/newsletter-28-embedded.eml", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }();
    return text;
}

std::string const& text(int which)
{
    static std::string texts[4];
    std::string& text = texts[which];
    if (!text.empty()) return text;
    switch (which) {
    case 0: text = message(); break;
    case 1:
        for (int i = 0; i < 30; ++i) text += message();
        break;
    case 2: text.assign(1 << 20, 'a'); break;
    default:
        for (size_t i = 0; i < (1 << 20); ++i) text += "\r\n/\"\\\t\x01"[i % 7];
    }
    return text;
}

char const* const names[] = {"newsletter", "newsletter x 30", "nothing to escape", "escapes only"};

template <void (*escaper)(std::string&, std::string_view)>
void Escape(benchmark::State& state)
{
    std::string const& input = text(static_cast<int>(state.range(0)));
    if (input.empty()) {
        state.SkipWithError("no message fixture");
        return;
    }
    std::string out;
    for (auto _ : state) {
        out.clear();
        escaper(out, input);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.SetLabel(names[state.range(0)]);
}

BENCHMARK_TEMPLATE(Escape, previous)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(Escape, Quillmere::JSON::appendQuoted)->DenseRange(0, 3);

} // namespace
