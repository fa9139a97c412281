// A typical document to signed MIME text at volume: 20 blocks of the common
// kinds with 5 pictures, the envelope, extra header fields and one 2048-bit
// DKIM key, personalised for one recipient, prepared with its pictures
// measured, laid out, composed and written as the text of a signed message
// (Document::mimeString). Items per second are documents per second on one
// core. The pictures come from
//   - a resource set in the process that answers at once (the conversion's
//     own cost),
//   - a local HTTP server on a thread of its own, through the service's
//     downloader on a loop that lives for the whole run (kept-alive
//     connections), and
//   - the same server through the blocking conversion, which makes a
//     private loop, resolver and download client for every document.

#include "benchsupport.h"
#include "browse/context.h"
#include "dns/resolver.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "json/parsed.h"
#include "json/value.h"
#include "network/buffer.h"
#include "responsive/document.h"
#include "responsive/downloader.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/restrictions.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Quillmere;

using BenchSupport::LocalPictures;

// Every request is answered with the picture.
BenchSupport::BackgroundServer& pictures()
{
    static BenchSupport::BackgroundServer server([](Network::Buffer const&) -> std::string const& {
        static std::string const answer =
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
            std::to_string(BenchSupport::picture().size()) + "\r\n\r\n" + BenchSupport::picture();
        return answer;
    });
    return server;
}

// The document, its pictures at `base` (ending in a slash), signed with the
// 2048-bit test key.
JSON::Value document(std::string const& base)
{
    std::string const text = R"({"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "replyTo":"help@shop.example","headers":{"X-Campaign":"spring","List-Unsubscribe":"<mailto:u@shop.example?u={$id}>"},
  )" + BenchSupport::newsletter(base);
    JSON::Value value = JSON::Parsed(text).value().clone(true);
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/openssl/rsa2048.pem");
    std::ostringstream pem;
    pem << file.rdbuf();
    JSON::Value key = JSON::Parsed(R"({"domain":"shop.example","selector":"news",
        "headers":["From","To","Subject","Reply-To","List-Unsubscribe"]})")
                          .value()
                          .clone(true);
    key.set("key", JSON::Value(pem.str()));
    value.set("dkim", key);
    return value;
}

std::string const data = R"({"first":"Ann","mail":"ann@example.net","id":"a-1042","order":10042,"vip":true})";

// Fails the benchmark unless `text` is a signed message of the expected size.
void check(benchmark::State& state, std::string const& text, std::list<std::string> const& problems)
{
    if (!problems.empty()) state.SkipWithError(problems.front().c_str());
    else if (text.find("DKIM-Signature:") == std::string::npos) state.SkipWithError("the message is not signed");
    state.counters["bytes"] = static_cast<double>(text.size());
}

// The signed text of `personal`, loading through `resources`; `wait` runs
// the loop until `done`.
template <typename Wait>
void convert(benchmark::State& state, Responsive::Document const& personal, Responsive::Resources& resources,
             Wait&& wait)
{
    bool done = false;
    std::string text;
    std::list<std::string> problems;
    personal.mimeString(
        &resources,
        [&](std::string&& answer, std::list<std::string> const& found) {
            text = std::move(answer);
            problems = found;
            done = true;
        },
        0);
    wait(done);
    check(state, text, problems);
    benchmark::DoNotOptimize(text.data());
}

void BM_MimeTextOfAPersonalisedDocument(benchmark::State& state)
{
    Responsive::Document const read(document("http://i.example/"));
    auto const personal = read.personalize(JSON::Parsed(data).value());
    LocalPictures resources;
    for (auto _ : state) convert(state, *personal, resources, [](bool const&) {});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimeTextOfAPersonalisedDocument)->Unit(benchmark::kMillisecond);

void BM_PersonaliseAndMimeText(benchmark::State& state)
{
    // What one request does with a document read (and compiled) once: its
    // recipient's copy and the signed text of it.
    Responsive::Document const read(document("http://i.example/"));
    read.personalize(JSON::Parsed(data).value());
    LocalPictures resources;
    for (auto _ : state) {
        auto const personal = read.personalize(JSON::Parsed(data).value());
        convert(state, *personal, resources, [](bool const&) {});
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersonaliseAndMimeText)->Unit(benchmark::kMillisecond);

void BM_MimeTextOverHttp(benchmark::State& state)
{
    Responsive::Document const read(document(pictures().url("")));
    auto const personal = read.personalize(JSON::Parsed(data).value());
    Event::ThreadLoop loop;
    Dns::Resolver resolver(&loop, false);
    Browse::Context context(&loop, DNS::Ip("0.0.0.0"), resolver, nullptr);
    Responsive::Downloader downloader(&context);
    for (auto _ : state) {
        convert(state, *personal, downloader, [&loop](bool const& done) {
            while (!done) ev_run(loop.loop(), EVRUN_ONCE);
        });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimeTextOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockingMimeTextOverHttp(benchmark::State& state)
{
    Responsive::Document const read(document(pictures().url("")));
    auto const personal = read.personalize(JSON::Parsed(data).value());
    for (auto _ : state) {
        std::string const text = personal->mimeString(Responsive::Restrictions(), 0);
        check(state, text, {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingMimeTextOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
