// Whole messages at volume: a composed message (text and HTML held decoded,
// written as quoted-printable; an attachment held as bytes, written as
// base64) written into a Memory as the service writes its answers, and a
// received multipart message read and written back (as the reading side
// and DKIM body hashing do).

#include "mime/capabilities.h"
#include "mime/object.h"
#include "mime/randomboundary.h"

#include "filter/memory.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace Quillmere::Mime;

namespace {

std::string const& htmlText()
{
    static std::string const text = [] {
        std::string html = "<html><body>";
        for (int i = 0; i < 400; ++i) {
            // The literal is split before the e, which would otherwise be read as another digit of
            // \x9F. The umlauts are raw UTF-8 bytes, each of which quoted-printable writes as
            // three characters, and the running number makes every paragraph different.
            html += "<p style=\"font-family:Arial\">Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, Zeile " + std::to_string(i) +
                    " mit etwas mehr Text, damit die Zeile lang genug wird.</p>\n";
        }
        return html + "</body></html>\n";
    }();
    return text;
}

std::string const& attachmentBytes()
{
    static std::string const bytes = [] {
        std::string data(1 << 20, '\0');
        // Fills one MiB with scattered bytes that are the same on every run, so timings stay
        // comparable. Only the low eight bits of the shifted product are kept: i=0 gives 0, and
        // i=1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        return data;
    }();
    return bytes;
}

Object leaf(char const* type, char const* encoding, std::string const& body)
{
    Object object;
    object.header().set("Content-Type", type);
    object.header().set("Content-Transfer-Encoding", encoding);
    // Binary says that the bytes are handed over already decoded; the Content-Transfer-Encoding
    // set above names the form they are written in. The size is passed along because the
    // attachment contains zero bytes, the first one included.
    object.body().assign(body.data(), body.size(), ContentTransferEncoding::Binary);
    return object;
}

Object composed()
{
    Object alternative;
    // Each multipart gets a boundary of its own, since the inner one is nested in the outer and
    // their delimiters must not be confused. The temporary string lives until set() returns, so
    // its c_str() stays valid for the call.
    alternative.header().set("Content-Type", ("multipart/alternative; boundary=" + RandomBoundary().text()).c_str());
    // Plain text comes before HTML because the alternatives of a message are ordered from the
    // simplest to the preferred one.
    alternative.body()
        .append(leaf("text/plain; charset=\"utf-8\"", "quoted-printable", htmlText()))
        .append(leaf("text/html; charset=\"utf-8\"", "quoted-printable", htmlText()));
    Object message;
    message.header().set("Subject", "Gr\xC3\xBC\xC3\x9F" "e");
    message.header().set("Content-Type", ("multipart/mixed; boundary=" + RandomBoundary().text()).c_str());
    message.body().preamble("This is a multi-part MIME message\r\n\r\n");
    message.body().append(std::move(alternative));
    message.body().append(leaf("application/pdf; name=report.pdf", "base64", attachmentBytes()));
    return message;
}

void WriteComposedMessage(benchmark::State& state)
{
    Object const message = composed();
    size_t bytes = 0;
    for (auto _ : state) {
        Quillmere::Filter::Memory memory;
        message.encode(Capabilities::standard(), &memory, true);
        // Overwritten each pass, not summed: the message does not change, so the last size stands
        // for all of them. It is the written size, and base64 alone turns the attachment's
        // 1,048,576 bytes into 1,398,104 characters before line breaks.
        bytes = memory.size();
        benchmark::DoNotOptimize(memory.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteComposedMessage);

void ReadAndWriteReceivedMessage(benchmark::State& state)
{
    Quillmere::Filter::Memory memory;
    // The input is made by the writer itself, outside the timing, so the reader gets a complete
    // nested multipart with matching boundaries.
    composed().encode(Capabilities::standard(), &memory, true);
    std::string const text = memory.str();
    for (auto _ : state) {
        Object const message(text.data(), text.size());
        Quillmere::Filter::Memory out;
        message.encode(Capabilities::standard(), &out, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadAndWriteReceivedMessage);

} // namespace
