/*
 * Measures the throughput of the base64 and quoted-printable encoders and decoders on about 1 MB
 * of generated data. Each benchmark hands run() an input and a lambda that builds a small adapter
 * around the stage under test; run() feeds the adapter's head() in pieces, and the output ends in
 * a string that is reused between iterations. Inputs come from fixed seeds or a plain counter, so
 * every run sees the same bytes. The decoders take input that the encoders made beforehand, and
 * their rate counts encoded bytes.
 */
#include "filter/base64decode.h"
#include "filter/base64encode.h"
#include "filter/quotedprintabledecode.h"
#include "filter/quotedprintableencode.h"
#include "filter/split.h"
#include "filter/string.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <string>

using namespace Quillmere::Filter;

namespace {

constexpr size_t Megabyte = 1 << 20;

// 1 MB of random bytes, as in an attachment.
std::string const& binary()
{
    static std::string const bytes = [] {
        std::mt19937 random(3);
        std::string all(Megabyte, '\0');
        for (char& byte : all) byte = static_cast<char>(random() & 0xFF);
        return all;
    }();
    return bytes;
}

// 1 MB of mail text: words of 1 to 12 letters, one in twenty an accented
// letter of two bytes, separated by blanks and now and then a line break.
std::string const& text()
{
    static std::string const all = [] {
        std::mt19937 random(7);
        std::string text;
        text.reserve(Megabyte);
        while (text.size() < Megabyte) {
            size_t letters = 1 + random() % 12;
            for (size_t i = 0; i < letters; ++i) {
                if (random() % 20 == 0) {
                    text += "\xC3\xA9";
                } else {
                    text += static_cast<char>('a' + random() % 26);
                }
            }
            text += random() % 12 == 0 ? "\r\n" : " ";
        }
        // The last word can pass the limit, so the text is cut to exactly 1 MB; the cut may split
        // an accented letter or a line break.
        text.resize(Megabyte);
        return text;
    }();
    return all;
}

// Writes `input` through the stage that `make` builds on a string sink, in
// pieces of `piece` bytes, and counts the input bytes.
template <typename Make>
void run(benchmark::State& state, std::string const& input, Make make)
{
    auto piece = static_cast<size_t>(state.range(0));
    std::string output;
    // Room for the worst growth: a byte written as "=XX" takes three, plus soft line breaks.
    // clear() keeps this capacity, so growing the buffer stays out of the timing.
    output.reserve(4 * Megabyte);
    for (auto _ : state) {
        output.clear();
        {
            // The block ends before the output is looked at. The chain is declared after the sink
            // and so destroyed first, which lets a stage still write to the sink as it goes.
            String sink(&output);
            auto chain = make(&sink);
            Result& head = chain->head();
            for (size_t at = 0; at < input.size(); at += piece) {
                // The last piece may be shorter: 1 MB in pieces of 76 leaves 4 bytes after 13797
                // full ones.
                head.append(input.data() + at, std::min(piece, input.size() - at), true);
            }
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// The base64 body of a mail: the encoder cut into lines of 76.
struct Base64Body {
    explicit Base64Body(Result* sink) : split(sink, 76, "\r\n"), encode(&split) {}
    Result& head() { return encode; }
    // Must stay declared before encode, which is given its address: split is then built first and
    // destroyed last.
    Split split;
    Base64Encode encode;
};

struct QpEncode {
    explicit QpEncode(Result* sink) : encode(sink) {}
    Result& head() { return encode; }
    QuotedPrintableEncode encode;
};

struct QpDecode {
    explicit QpDecode(Result* sink) : decode(sink) {}
    Result& head() { return decode; }
    QuotedPrintableDecode decode;
};

struct B64Encode {
    explicit B64Encode(Result* sink) : encode(sink) {}
    Result& head() { return encode; }
    Base64Encode encode;
};

struct B64Decode {
    explicit B64Decode(Result* sink) : decode(false, sink) {}
    Result& head() { return decode; }
    Base64Decode decode;
};

// The encoded forms of the inputs, for the decoders.
std::string encoded(std::string const& input, bool base64)
{
    std::string output;
    {
        String sink(&output);
        if (base64) {
            Base64Encode encode(&sink);
            encode.append(input.data(), input.size(), true);
        } else {
            QuotedPrintableEncode encode(&sink);
            encode.append(input.data(), input.size(), true);
        }
    }
    return output;
}

void Base64EncodeBinary(benchmark::State& state)
{
    run(state, binary(), [](Result* sink) { return std::make_unique<B64Encode>(sink); });
}
BENCHMARK(Base64EncodeBinary)->Arg(Megabyte)->Arg(4096)->Arg(76);

void Base64EncodeBodyLines(benchmark::State& state)
{
    run(state, binary(), [](Result* sink) { return std::make_unique<Base64Body>(sink); });
}
BENCHMARK(Base64EncodeBodyLines)->Arg(Megabyte)->Arg(4096);

void QuotedPrintableEncodeText(benchmark::State& state)
{
    run(state, text(), [](Result* sink) { return std::make_unique<QpEncode>(sink); });
}
BENCHMARK(QuotedPrintableEncodeText)->Arg(Megabyte)->Arg(4096)->Arg(76);

void QuotedPrintableEncodeBinary(benchmark::State& state)
{
    run(state, binary(), [](Result* sink) { return std::make_unique<QpEncode>(sink); });
}
BENCHMARK(QuotedPrintableEncodeBinary)->Arg(Megabyte)->Arg(4096);

// 1 MB of HTML as the writer makes it: one long line of elements whose
// attributes each hold an "=".
std::string const& html()
{
    static std::string const all = [] {
        std::string text;
        // An element has at most 54 bytes, so the final one overshoots by at most 53 and fits in
        // the 64 spare bytes without reallocating.
        text.reserve(Megabyte + 64);
        for (int i = 0; text.size() < Megabyte; ++i) {
            text += "<td style=\"padding:0 10px\" width=\"" + std::to_string(i % 600) + "\">Caf\xC3\xA9 news</td>";
        }
        text.resize(Megabyte);
        return text;
    }();
    return all;
}

void QuotedPrintableEncodeHtml(benchmark::State& state)
{
    run(state, html(), [](Result* sink) { return std::make_unique<QpEncode>(sink); });
}
BENCHMARK(QuotedPrintableEncodeHtml)->Arg(Megabyte);

void Base64DecodeBinary(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the encoding happens once, before the timed loop. Base64 turns three bytes
    // into four, so this input is about a third longer than the binary it came from.
    static std::string const input = encoded(binary(), true);
    run(state, input, [](Result* sink) { return std::make_unique<B64Decode>(sink); });
}
BENCHMARK(Base64DecodeBinary)->Arg(Megabyte)->Arg(4096);

void QuotedPrintableDecodeText(benchmark::State& state)
{
    static std::string const input = encoded(text(), false);
    run(state, input, [](Result* sink) { return std::make_unique<QpDecode>(sink); });
}
BENCHMARK(QuotedPrintableDecodeText)->Arg(Megabyte)->Arg(4096);

} // namespace
