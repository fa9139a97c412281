// Composing and writing one message of about 235 KB, as the service does
// once per request: mixed(related(alternative(text 2 KB, HTML 50 KB), PNG
// 20 KB), PDF 100 KB), non-ASCII text in quoted-printable, the binary parts
// in base64, written under standard() into a Memory. Beside it, what the
// bytes cost at least: copying them and base64-encoding the binary parts.

#include "filter/base64encode.h"
#include "filter/memory.h"
#include "filter/split.h"
#include "mail/message.h"
#include "mime/capabilities.h"
#include "mime/contentid.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Words with one accented letter in twenty, lines of about 70 bytes.
std::string words(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    size_t column = 0;
    while (text.size() < size) {
        size_t letters = 1 + random() % 10;
        for (size_t i = 0; i < letters; ++i) {
            if (random() % 20 == 0) {
                text += "\xC3\xA9";
            } else {
                text += static_cast<char>('a' + random() % 26);
            }
        }
        column += letters + 1;
        if (column > 70) {
            text += "\r\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

std::string bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& byte : data) byte = static_cast<char>(random() & 0xFF);
    return data;
}

struct Inputs {
    std::string text = words(2 * 1024, 1);
    std::string html;
    std::string png = bytes(20 * 1024, 2);
    std::string pdf = bytes(100 * 1024, 3);

    Inputs()
    {
        std::string paragraphs = words(50 * 1024 - 200, 4);
        html = "<html><head><title>News</title></head><body><img src=\"logo.png\" width=\"600\"><p>" + paragraphs +
               "</p></body></html>";
    }

    size_t total() const { return text.size() + html.size() + png.size() + pdf.size(); }
};

Inputs const& inputs()
{
    static Inputs const all;
    return all;
}

// The message as the service builds it: versions and items by reference.
void compose(Quillmere::Mail::Message& message, Inputs const& in, bool pointImage)
{
    message.text(in.text.data(), in.text.size(), false);
    message.html(in.html.data(), in.html.size(), false);
    message.embed(Quillmere::Mime::ContentID(17), pointImage ? "logo.png" : nullptr, in.png.data(), in.png.size(),
                  "image/png");
    message.attach("report.pdf", in.pdf.data(), in.pdf.size(), "application/pdf");
}

size_t write(Quillmere::Mail::Message& message)
{
    Quillmere::Filter::Memory memory;
    message.object()->encode(Quillmere::Mime::Capabilities::standard(),
                             static_cast<Quillmere::Filter::Result*>(&memory), true);
    benchmark::DoNotOptimize(memory.buffers().data());
    return memory.size();
}

// Composition, the DOM step that points the image at its item, and writing.
void BM_ComposeAndWrite(benchmark::State& state)
{
    Inputs const& in = inputs();
    size_t written = 0;
    for (auto _ : state) {
        Quillmere::Mail::Message message;
        compose(message, in, state.range(0) != 0);
        written = write(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.total()));
    state.counters["message_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_ComposeAndWrite)->ArgName("point_image")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Writing a composed message alone.
void BM_Write(benchmark::State& state)
{
    Inputs const& in = inputs();
    Quillmere::Mail::Message message;
    compose(message, in, false);
    for (auto _ : state) benchmark::DoNotOptimize(write(message));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.total()));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMicrosecond);

// The floor: every input byte copied once, the binary parts base64-encoded
// in lines of 76 into a Memory.
void BM_CopyAndBase64(benchmark::State& state)
{
    Inputs const& in = inputs();
    std::string copy(in.total(), '\0');
    for (auto _ : state) {
        size_t at = 0;
        for (std::string const* part : {&in.text, &in.html, &in.png, &in.pdf}) {
            std::memcpy(copy.data() + at, part->data(), part->size());
            at += part->size();
        }
        benchmark::DoNotOptimize(copy.data());
        Quillmere::Filter::Memory memory;
        {
            Quillmere::Filter::Split lines(&memory, 76, "\r\n");
            Quillmere::Filter::Base64Encode base64(&lines);
            base64.append(in.png.data(), in.png.size(), true);
            base64.flush();
            base64.append(in.pdf.data(), in.pdf.size(), true);
        }
        benchmark::DoNotOptimize(memory.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.total()));
}
BENCHMARK(BM_CopyAndBase64)->Unit(benchmark::kMicrosecond);

} // namespace
