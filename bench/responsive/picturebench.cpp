// One part per picture: a long newsletter whose image blocks show five
// pictures of about 20 KB again and again (one image block in four) and
// whose five follow blocks show the same four icons, built into its message
// as the service builds it (Responsive::MIME, pictures embedded) and written
// as signed text with a 2048-bit DKIM key. The pictures come from a
// resource set in the process that answers at once, so that the figures are
// the build's own. Counters: the size of the text and the number of
// embedded parts; 100 and 500 blocks.

#include "benchsupport.h"
#include "json/parsed.h"
#include "json/value.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {

using namespace Quillmere;

// "http://i.example/p<n>.png" is one of five pictures of 20 KB, every other
// address (the icons) a picture of 2 KB of its own; answered at once.
class Pictures : public Responsive::Resources {
public:
    void get(char const* url, Callback const& callback) override
    {
        auto found = _bytes.find(url);
        if (found == _bytes.end()) {
            std::string const address(url);
            bool const large = address.rfind("http://i.example/p", 0) == 0;
            char const fill = static_cast<char>('a' + _bytes.size());
            found = _bytes.emplace(address, BenchSupport::picture(fill, large ? 20000 : 2000)).first;
        }
        callback(std::make_shared<BenchSupport::HeldPicture>(found->first, found->second));
    }

private:
    std::map<std::string, std::string> _bytes;
};

// The newsletter of `count` blocks, signed with the 2048-bit test key.
JSON::Value document(int count)
{
    std::string blocks;
    int follows = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) blocks += ',';
        if (i % 4 == 0) {
            blocks += R"({"type":"image","src":"http://i.example/p)" + std::to_string(i / 4 % 5) +
                      R"(.png","alt":"Article","link":{"url":"http://shop.example/a"}})";
        } else if (i % 20 == 1 && follows < 5) {
            ++follows;
            blocks += R"({"type":"follow","platforms":{"twitter":"@shop","facebook":"shop",)"
                      R"("linkedin":"shop-example","googleplus":"+shop"}})";
        } else {
            blocks += R"({"type":"text","content":"<p>Article )" + std::to_string(i) +
                      R"(: what it is and why it matters to you, {$first}.</p>"})";
        }
    }
    std::string const text = R"({"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "content":{"blocks":[)" + blocks + "]}}";
    JSON::Value value = JSON::Parsed(text).value().clone(true);
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/openssl/rsa2048.pem");
    std::ostringstream pem;
    pem << file.rdbuf();
    JSON::Value key =
        JSON::Parsed(R"({"domain":"shop.example","selector":"news","headers":["From","To","Subject"]})").value().clone(true);
    key.set("key", JSON::Value(pem.str()));
    value.set("dkim", key);
    return value;
}

void BM_MessageOfRepeatedPictures(benchmark::State& state)
{
    Responsive::Document const read(document(static_cast<int>(state.range(0))));
    auto const personal = read.personalize(JSON::Parsed(R"({"first":"Ann","mail":"ann@example.net"})").value());
    Pictures resources;
    size_t bytes = 0;
    size_t parts = 0;
    for (auto _ : state) {
        Responsive::Errors problems;
        Responsive::MIME message(&resources, *personal, Responsive::OutputFlags::embed,
                                 [&problems](Responsive::MIME*, Responsive::Errors const& found) { problems = found; });
        std::string const text = message.written();
        if (!problems.empty()) {
            state.SkipWithError(problems.messages.front().c_str());
            break;
        }
        bytes = text.size();
        parts = message.embedded().size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["parts"] = static_cast<double>(parts);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageOfRepeatedPictures)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
