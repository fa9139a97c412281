// The address and header-line paths of a message at volume: a recipient
// list parsed strictly (as a To field is set), written folded under 7-bit
// and 8-bit capabilities (as a header is written), and a header block cut
// into lines (as a received message is read).

#include "mime/capabilities.h"
#include "mime/emptyline.h"
#include "mime/line.h"
#include "mime/parseerror.h"
#include "mime/targets.h"

#include "filter/linetracker.h"
#include "filter/memory.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace Quillmere::Mime;

namespace {

// Ten recipients: plain, quoted, encoded and UTF-8 names, an IDNA domain
// and a group.
std::string const& recipients()
{
    // Built on the first call and shared by all later ones, so no benchmark times its
    // construction. The literal is broken after \xBC because a hex escape takes in every hex digit
    // that follows, and the c of "cher" would be read as part of it.
    static std::string const text =
        "Ann Example <ann@example.org>, \"Doe, Jane\" <jane@example.org>, bob@example.org,"
        " =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>, Carol <carol@b\xC3\xBC" "cher.example>,"
        " Team: dave@example.org, \"Eve E.\" <eve@example.org>, frank@example.org;,"
        " \xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E <taro@example.jp>, grace@example.net";
    return text;
}

std::string const& headerBlock()
{
    static std::string const text = [] {
        std::string block;
        for (int i = 0; i < 4; ++i) {
            // Each pass adds one Received field spread over three physical lines; the tab that
            // opens the second and third marks them as continuations. Four passes therefore give
            // twelve physical lines but four fields.
            block += "Received: from mail" + std::to_string(i) + ".example.org (mail.example.org [192.0.2.1])\r\n"
                     "\tby mx.example.net with ESMTPS id abcdef" + std::to_string(i) + "\r\n"
                     "\tfor <ann@example.net>; Tue, 15 Nov 1994 08:12:31 +0000\r\n";
        }
        // The blank line after Content-Type ends the header, and the word behind it gives the
        // block something a header reader must not take for a field.
        block += "From: Ann Example <ann@example.org>\r\nTo: " + recipients() + "\r\n"
                 "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= from the benchmark\r\nDate: Tue, 15 Nov 1994 08:12:31 +0000\r\n"
                 "Message-ID: <1234@example.org>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=\"=_abc\"\r\n\r\nbody";
        return block;
    }();
    return text;
}

void ParseRecipients(benchmark::State& state)
{
    std::string const& text = recipients();
    for (auto _ : state) {
        // Built inside the loop, so each pass pays for the whole parse and for freeing its result.
        Targets targets(text.data(), text.size(), true);
        benchmark::DoNotOptimize(targets.targets().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseRecipients);

void WriteRecipientsFolded(benchmark::State& state)
{
    Capabilities const& caps = state.range(0) != 0 ? Capabilities::utf8() : Capabilities::standard();
    std::string const& text = recipients();
    // Parsed once before the loop, so that only the writing is timed.
    Targets const targets(text.data(), text.size(), true);
    for (auto _ : state) {
        Quillmere::Filter::Memory memory;
        {
            // The inner block ends the tracker before the memory's size is read, so that anything
            // its destructor passes on has arrived by then. The memory is declared first because
            // it has to outlive the tracker that points to it.
            Quillmere::Filter::LineTracker tracker(&memory);
            // The field name goes through the same tracker as the list, so its four characters
            // count towards the length of the first line when the addresses are folded.
            tracker.append("To: ", 4, true);
            targets.encode(caps, static_cast<Quillmere::Filter::LineLength*>(&tracker), true);
        }
        benchmark::DoNotOptimize(memory.size());
    }
}
// Runs twice, reported as utf8:0 with the standard set and utf8:1 with the UTF-8 set.
BENCHMARK(WriteRecipientsFolded)->Arg(0)->Arg(1)->ArgNames({"utf8"});

void CutHeaderLines(benchmark::State& state)
{
    std::string const& block = headerBlock();
    size_t lines = 0;
    for (auto _ : state) {
        size_t at = 0;
        for (;;) {
            try {
                // Each attempt sees only what is left of the block, and a line that was read moves
                // the offset on by its own size.
                Line line(block.data() + at, block.size() - at);
                at += line.size();
                ++lines;
            } catch (ParseError const& error) {
                // The position counts from the start of this attempt, not of the block, so it is
                // added to the offset. The loop only advances here if it is above zero.
                at += error.position();
            } catch (EmptyLine const&) {
                // EmptyLine is the one way out of the inner loop; a ParseError only skips ahead
                // and tries again.
                break;
            }
        }
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    benchmark::DoNotOptimize(lines);
}
BENCHMARK(CutHeaderLines);

} // namespace
