// The document engine's loading and attachment paths at volume:
//   - loads through the production downloader, counted as a build counts
//     them, from a kept-alive local server: files sent with their type, and
//     files sent without one, whose type is detected from name and bytes
//     (libmagic) on the loop;
//   - the counting wrapper's own cost per load, over loads that answer at
//     once;
//   - reading a raw attachment of 1 MiB (base64 decoded once per document)
//     and adding it to one recipient's message.

#include "benchsupport.h"
#include "browse/context.h"
#include "dns/resolver.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "json/value.h"
#include "network/buffer.h"
#include "responsive/attachment.h"
#include "responsive/countedresources.h"
#include "responsive/downloader.h"
#include "responsive/generator.h"
#include "responsive/mime.h"
#include "responsive/resource.h"
#include "responsive/wrappedresources.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Network::Buffer;
using Quillmere::Responsive::Resource;
using Quillmere::Responsive::Resources;

namespace {

constexpr int loads = 200;

// Answers every request on kept-alive connections: "/typed..." with a small
// GIF and its type, anything else with the same bytes and no type.
BenchSupport::BackgroundServer& files()
{
    static BenchSupport::BackgroundServer server([](Buffer const& request) -> std::string const& {
        // A GIF header of a 1 by 1 picture and some filler.
        static std::string const body = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(30, 'g');
        static std::string const typed = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body;
        static std::string const untyped =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return request.find("GET /typed", 0, 10) == 0 ? typed : untyped;
    });
    return server;
}

// Loads through the downloader, counted: state.range(0) 1 asks for files
// sent with their type, 0 for files whose type is detected.
void BM_DownloaderLoads(benchmark::State& state)
{
    bool const typed = state.range(0) != 0;
    std::string const base =
        "http://127.0.0.1:" + std::to_string(files().port()) + (typed ? "/typed" : "/file");
    std::vector<std::string> urls;
    for (int i = 0; i < loads; ++i) urls.push_back(base + std::to_string(i) + ".gif");

    Quillmere::Event::ThreadLoop loop;
    Quillmere::Dns::Resolver resolver(&loop, false);
    Quillmere::Browse::Context context(&loop, DNS::Ip("0.0.0.0"), resolver, nullptr);
    Quillmere::Responsive::Downloader downloader(&context);
    for (auto _ : state) {
        bool done = false;
        size_t problems = 0;
        size_t bytes = 0;
        auto* counted = new Quillmere::Responsive::CountedResources(
            &downloader, [&](std::list<std::string>&& list) {
                done = true;
                problems = list.size();
            });
        for (std::string const& url : urls) {
            counted->get(url.c_str(), [&bytes](std::shared_ptr<Resource const> const& resource) {
                if (!resource) throw std::runtime_error("failed");
                bytes += resource->size() + std::char_traits<char>::length(resource->type());
            });
        }
        counted->run();
        while (!done) ev_run(loop.loop(), EVRUN_ONCE);
        benchmark::DoNotOptimize(bytes);
        if (problems > 0) state.SkipWithError("loads failed");
    }
    state.counters["loads/s"] = benchmark::Counter(loads, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DownloaderLoads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resources that answer every load at once with the same item.
class Immediate : public Resources {
public:
    void get(char const*, Callback const& callback) override { callback(_item); }

private:
    struct Item : Resource {
        char const* name() const override { return "a.gif"; }
        char const* data() const override { return "GIF89a"; }
        char const* type() const override { return "image/gif"; }
        size_t size() const override { return 6; }
    };
    std::shared_ptr<Resource const> _item = std::make_shared<Item>();
};

// The counting wrapper's bookkeeping: 1,000 loads and one completion.
void BM_CountingWrapper(benchmark::State& state)
{
    Immediate inner;
    for (auto _ : state) {
        size_t answered = 0;
        auto* creator = new Quillmere::Responsive::WrappedResources(
            &inner, [&answered](Quillmere::Responsive::Errors const& errors) { answered += errors.messages.size(); });
        for (int i = 0; i < 1000; ++i) {
            creator->get("http://x.example/a.gif", [&answered](std::shared_ptr<Resource const> const& resource) {
                answered += resource->size();
            });
        }
        creator->run();
        benchmark::DoNotOptimize(answered);
    }
    state.counters["loads/s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CountingWrapper);

// A message that keeps what it is given and nothing more.
class Message : public Quillmere::Responsive::MIME {
public:
    bool embed(Quillmere::Mime::ContentID const&, char const*, char const*, unsigned long, char const*) override
    {
        return false;
    }
    void attach(char const*, char const*, unsigned long size, char const*) override { total += size; }
    size_t total = 0;
};

std::string base64(size_t bytes)
{
    // Groups of "QUJD" ("ABC"), broken into lines of 76 characters as mail
    // tools write them.
    std::string text;
    for (size_t group = 0; group < bytes / 3; ++group) {
        text += "QUJD";
        if ((group + 1) % 19 == 0) text += "\r\n";
    }
    return text;
}

Quillmere::JSON::Value attachmentJson()
{
    static std::string const data = base64(1 << 20);
    Quillmere::JSON::Value item = Quillmere::JSON::Value::newObject();
    item.set("data", Quillmere::JSON::Value(data));
    item.set("name", Quillmere::JSON::Value("report-{$id}.bin"));
    item.set("type", Quillmere::JSON::Value("application/octet-stream"));
    return item;
}

// Reading the attachment with the document: the base64 is decoded.
void BM_ReadRawAttachment(benchmark::State& state)
{
    Quillmere::JSON::Value const item = attachmentJson();
    for (auto _ : state) {
        auto attachment = Quillmere::Responsive::Attachment::create(Quillmere::Responsive::Version(28), item);
        benchmark::DoNotOptimize(attachment.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ReadRawAttachment)->Unit(benchmark::kMillisecond);

// One recipient's copy added to its message: the bytes are copied once,
// into the message.
void BM_AttachPerRecipient(benchmark::State& state)
{
    auto const attachment =
        Quillmere::Responsive::Attachment::create(Quillmere::Responsive::Version(28), attachmentJson());
    for (auto _ : state) {
        auto const personal = attachment->personalize(nullptr);
        Message message;
        personal->prepare(nullptr, 0)->prepare(message);
        benchmark::DoNotOptimize(message.total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_AttachPerRecipient)->Unit(benchmark::kMicrosecond);

} // namespace
