// One message build through the library, beside its floor. The document is
// a newsletter of 5, 20, 100 or 500 blocks whose image blocks (one block in
// four) show five pictures of about 20 KB again and again, the other blocks
// text, headings and buttons, with the envelope, extra header fields and one
// 2048-bit DKIM key; it is personalised for one recipient once, then built
// into its message with the pictures embedded (output flags 4,
// Responsive::MIME) and written as signed text (Message::written(), as the
// service writes it). The pictures come from a resource set in the process that
// answers at once, so the figures are the build's own.
//
// The floor beside each size is what any build of that message must do: one
// RSA-2048 signature, SHA-256 over as many bytes as the message has, and one
// copy of them, with a key read once.
//
// Beside them, what a request does with its document before the build: the
// document read and personalised, which compiles its templates (kept in
// the process's template cache from the first iteration on).
//
// Counters: the size of the text (bytes) and the number of embedded parts.
// Items per second are messages per second on one core.

#include "benchsupport.h"
#include "messagebuild.h"
#include "json/parsed.h"
#include "json/value.h"
#include "mime/object.h"
#include "responsive/document.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace Quillmere;

using MessageBuild::fixture;
using MessageBuild::Pictures;

// The document of `count` blocks; `keys` is the JSON of its "dkim" member.
JSON::Value document(int count, std::string const& base, JSON::Value const& keys)
{
    std::string const text = R"({"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "replyTo":"help@shop.example","headers":{"X-Campaign":"spring","List-Unsubscribe":"<mailto:u@shop.example?u={$id}>"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[)" +
                             BenchSupport::newsletterBlocks(count, base) + "]}}";
    JSON::Value value = JSON::Parsed(text).value().clone(true);
    value.set("dkim", keys);
    return value;
}

// One key of the document: `file` from the fixtures under `selector`.
JSON::Value key(char const* file, char const* selector)
{
    JSON::Value value = JSON::Parsed(R"({"domain":"shop.example",
        "headers":["From","To","Subject","Reply-To","List-Unsubscribe"]})")
                            .value()
                            .clone(true);
    value.set("selector", JSON::Value(selector));
    value.set("key", JSON::Value(fixture(file)));
    return value;
}

std::string const data = R"({"first":"Ann","mail":"ann@example.net","id":"a-1042"})";

// What each request does with its document before the build: reads it and
// personalises it for the recipient, which compiles every template of the
// document (without DKIM keys, whose reading is measured elsewhere).
// Compiled templates are kept across documents, so from the second
// iteration on this is the figure of a document met again.
void BM_ReadAndPersonalise(benchmark::State& state)
{
    JSON::Value const json = document(static_cast<int>(state.range(0)), "http://i.example/", JSON::Value());
    JSON::Parsed const recipient(data);
    for (auto _ : state) {
        Responsive::Document const read(json);
        auto const personal = read.personalize(recipient.value());
        benchmark::DoNotOptimize(personal.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAndPersonalise)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_MessageBuild(benchmark::State& state)
{
    Responsive::Document const read(
        document(static_cast<int>(state.range(0)), "http://i.example/", key("rsa2048.pem", "news")));
    auto const personal = read.personalize(JSON::Parsed(data).value());
    Pictures resources;
    std::string text;
    size_t parts = 0;
    for (auto _ : state) {
        if (!MessageBuild::build(state, *personal, resources, text, &parts)) break;
        benchmark::DoNotOptimize(text.data());
    }
    if (text.find("DKIM-Signature:") == std::string::npos) state.SkipWithError("the message is not signed");
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["parts"] = static_cast<double>(parts);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuild)->Arg(5)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_MessageBuildFloor(benchmark::State& state)
{
    // A message of the size the build makes.
    Responsive::Document const read(
        document(static_cast<int>(state.range(0)), "http://i.example/", key("rsa2048.pem", "news")));
    auto const personal = read.personalize(JSON::Parsed(data).value());
    Pictures resources;
    std::string message;
    size_t parts = 0;
    if (!MessageBuild::build(state, *personal, resources, message, &parts)) return;
    MessageBuild::Floor floor;
    for (auto _ : state) floor.once(message);
    state.counters["bytes"] = static_cast<double>(message.size());
    state.counters["parts"] = static_cast<double>(parts);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuildFloor)->Arg(5)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
