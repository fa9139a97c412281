// The library's message build in a host program that leaves glibc's
// allocator as it comes: this program's main sets no mallopt threshold (the
// daemon raises them at start-up, Application::keepMemory), so a buffer of
// 128 KiB or more is mapped and unmapped afresh, and the top of the heap
// goes back to the system once more than the trim threshold is free there.
// A build that makes and frees large buffers for every message pays for it
// in page faults here; one that writes its text once does not.
//
// The build is messagebuildbench's: a newsletter of 20 or 500 blocks whose
// image blocks show five pictures of about 20 KB, with the envelope, extra
// header fields and one 2048-bit DKIM key, personalised once, then built
// with the pictures embedded (output flags 4, Responsive::MIME) and written
// as signed text (Message::written()). The pictures come from resources in
// the process that answer at once.
//
// The floor beside each size: one RSA-2048 signature, SHA-256 over as many
// bytes as the message has, and one copy of them.
//
// Counters: the size of the text (bytes) and the page faults of the process
// per message (faults). The daemon's settings for comparison, without
// another build: GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:
// glibc.malloc.trim_threshold=67108864.

#include "benchsupport.h"
#include "json/parsed.h"
#include "json/value.h"
#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/privatekey.h"
#include "openssl/signature.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>

namespace {

using namespace Quillmere;

std::string fixture(char const* name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/openssl/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The minor and major page faults of the process so far.
long faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Every address is a picture of 20 KB of its own, answered at once.
class Pictures : public Responsive::Resources {
public:
    void get(char const* url, Callback const& callback) override
    {
        auto found = _bytes.find(url);
        if (found == _bytes.end()) {
            char const fill = static_cast<char>('a' + _bytes.size() % 26);
            found = _bytes.emplace(url, BenchSupport::picture(fill, 20000)).first;
        }
        callback(std::make_shared<BenchSupport::HeldPicture>(found->first, found->second));
    }

private:
    std::map<std::string, std::string> _bytes;
};

// The newsletter of `count` blocks, signed with the fixtures' 2048-bit key,
// personalised for one recipient.
std::shared_ptr<Responsive::Document> newsletter(int count)
{
    std::string const text = R"({"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "replyTo":"help@shop.example","headers":{"X-Campaign":"spring","List-Unsubscribe":"<mailto:u@shop.example?u={$id}>"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[)" +
                             BenchSupport::newsletterBlocks(count, "http://i.example/") +
                             R"(]},"dkim":[{"domain":"shop.example","selector":"news",
  "headers":["From","To","Subject","Reply-To","List-Unsubscribe"],"key":)" +
                             JSON::Value(fixture("rsa2048.pem")).json() + "}]}";
    JSON::Value const value = JSON::Parsed(text).value().clone(true);
    Responsive::Document const read(value);
    return read.personalize(JSON::Parsed(R"({"first":"Ann","mail":"ann@example.net","id":"a-1042"})").value());
}

// Builds and writes one message; false (and the benchmark skipped) when the
// build met problems.
bool build(benchmark::State& state, Responsive::Document const& document, Responsive::Resources& resources,
           std::string& text)
{
    Responsive::Errors problems;
    Responsive::MIME message(&resources, document, Responsive::OutputFlags::embed,
                             [&problems](Responsive::MIME*, Responsive::Errors const& found) { problems = found; });
    if (!problems.empty()) {
        state.SkipWithError(problems.messages.front().c_str());
        return false;
    }
    text = message.written();
    return true;
}

void BM_MessageBuildHostHeap(benchmark::State& state)
{
    auto const document = newsletter(static_cast<int>(state.range(0)));
    Pictures resources;
    std::string text;
    long const before = faults();
    for (auto _ : state) {
        if (!build(state, *document, resources, text)) break;
        benchmark::DoNotOptimize(text.data());
    }
    long const after = faults();
    if (text.find("DKIM-Signature:") == std::string::npos) state.SkipWithError("the message is not signed");
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(after - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuildHostHeap)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

// The header text a DKIM signature covers is a few hundred bytes.
constexpr size_t signedHeaders = 600;

void BM_MessageBuildHostHeapFloor(benchmark::State& state)
{
    auto const document = newsletter(static_cast<int>(state.range(0)));
    Pictures resources;
    std::string message;
    if (!build(state, *document, resources, message)) return;
    OpenSSL::PrivateKey const privateKey(fixture("rsa2048.pem").c_str());
    OpenSSL::Key const signer(privateKey.key());
    unsigned char digest[32];
    long const before = faults();
    for (auto _ : state) {
        OpenSSL::SHA256(reinterpret_cast<unsigned char const*>(message.data()), message.size(), digest);
        OpenSSL::Signature signature(signer, "sha256");
        benchmark::DoNotOptimize(signature.sign(message.data(), signedHeaders).data());
        std::string copy(message);
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(digest);
    }
    long const after = faults();
    state.counters["bytes"] = static_cast<double>(message.size());
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(after - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuildHostHeapFloor)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

// Google Benchmark's own main, with nothing set up before it.
BENCHMARK_MAIN();
