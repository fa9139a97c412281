// The header paths of a message at volume: a new message's header built
// field by field by name and text (as the composer and the document engine
// set Subject, From, To and the document's own fields) and written under the
// 7-bit set; a received header block read and written again (every line
// copied); and a parameter list with RFC 2231 continuations read and
// written.

#include "mime/capabilities.h"
#include "mime/header.h"
#include "mime/params.h"

#include "filter/memory.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace Quillmere::Mime;

namespace {

// Calls the base's parse from a constructor, so that a parsed header can be declared const in one
// step and still be used as any Header.
struct Parsed : Header {
    Parsed(char const* data, size_t size) { parse(data, size); }
};

std::string const& receivedBlock()
{
    static std::string const text = [] {
        std::string block;
        for (int i = 0; i < 4; ++i) {
            // One Received field in three physical lines, the later two opened by a tab, so the
            // reader has to join continuations before it can tell fields apart.
            block += "Received: from mail" + std::to_string(i) + ".example.org (mail.example.org [192.0.2.1])\r\n"
                     "\tby mx.example.net with ESMTPS id abcdef" + std::to_string(i) + "\r\n"
                     "\tfor <ann@example.net>; Tue, 15 Nov 1994 08:12:31 +0000\r\n";
        }
        // The To field mixes a plain name, a quoted one with a comma inside and a bare address.
        // The blank line and the word after it leave the reader to find the end of the header
        // itself.
        block += "From: Ann Example <ann@example.org>\r\n"
                 "To: Bob <bob@example.org>, \"Doe, Jane\" <jane@example.org>, carol@example.org\r\n"
                 "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= from the benchmark\r\n"
                 "Date: Tue, 15 Nov 1994 08:12:31 +0000\r\nMessage-ID: <1234@example.org>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=\"=_abc\"\r\n\r\nbody";
        return block;
    }();
    return text;
}

void ComposeAndWriteHeader(benchmark::State& state)
{
    for (auto _ : state) {
        // A new header each pass; with one kept across passes, the appended fields would pile up
        // and later passes would write more than earlier ones.
        Header header;
        // Raw UTF-8 here and in the To name below has to be turned into encoded words when the
        // header is written under the 7-bit set, so that conversion is part of the time measured.
        header.set("Subject", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln: your monthly newsletter with all the news");
        header.set("From", "Newsletter Team <news@example.org>");
        header.append("To", "J\xC3\xB6rg M\xC3\xBCller <joerg@example.org>");
        header.append("Reply-To", "support@example.org");
        header.append("X-Campaign", "2024-11 autumn");
        header.append("List-Unsubscribe", "<https://example.org/unsubscribe/abcdef0123456789>");
        header.set("Message-ID", "<0123456789abcdef@example.org>");
        header.set("Date", "Tue, 15 Nov 1994 08:12:31 +0000");
        header.set("MIME-Version", "1.0");
        Quillmere::Filter::Memory memory;
        header.encode(Capabilities::standard(), &memory, true);
        benchmark::DoNotOptimize(memory.str().data());
    }
}
BENCHMARK(ComposeAndWriteHeader);

void ParseAndWriteHeader(benchmark::State& state)
{
    std::string const& block = receivedBlock();
    for (auto _ : state) {
        // Reading is inside the loop, so each pass measures a full parse as well as the writing.
        Parsed const header(block.data(), block.size());
        Quillmere::Filter::Memory memory;
        header.encode(Capabilities::standard(), &memory, true);
        benchmark::DoNotOptimize(memory.str().data());
    }
    // Counts the block read, not the text written, and includes the few bytes after the blank
    // line.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(ParseAndWriteHeader);

void ParseAndWriteParams(benchmark::State& state)
{
    // The name is cut in the middle of words, so the three pieces must be joined by number:
    // "Qualitätssicher" and "ung" make one word, "Fas" and "sung.pdf" another. Only the first
    // piece names the charset, which holds for the percent-encoded bytes of all three. The date is
    // quoted because of its blanks, comma and colons.
    std::string const text =
        "; filename*0*=utf-8''Pr%C3%BCfbericht%20%C3%BCber%20die%20Qualit%C3%A4tssicher;"
        " filename*1*=ung%20im%20zweiten%20Quartal%20%E2%80%93%20endg%C3%BCltige%20Fas; filename*2*=sung.pdf;"
        " size=123456; creation-date=\"Tue, 15 Nov 1994 08:12:31 +0000\"";
    for (auto _ : state) {
        // The text starts with a semicolon, as parameters do when they follow a field's main
        // value.
        Params const params(text.data(), text.size(), true);
        std::string written = params.str(false);
        benchmark::DoNotOptimize(written.data());
    }
}
BENCHMARK(ParseAndWriteParams);

} // namespace
