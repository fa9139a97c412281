// The per-request work of a document's settings: reading them from the
// document JSON (without a DKIM key, with one proven before, and with a new
// one, whose RSA key is read, checked and test-signed), turning the request's "data" into template
// data, and writing the envelope and extra header fields for one recipient
// with templates compiled once.

#include "json/parsed.h"
#include "json/value.h"
#include "responsive/documentsettings.h"
#include "responsive/variables.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using Quillmere::Responsive::DocumentSettings;
using Quillmere::Responsive::Variables;

namespace {

// It carries no "dkim" member, so settings read from it involve no key; withKey() adds one to a
// copy. The {$...} fields are filled from data(), {$order.id} reaching into the nested order, and
// "cc" mixes a bare address with a name and address pair.
std::string const document = R"({"version":28,"subject":"Your order {$order.id}, {$first}",
    "text":"Dear {$first} {$last}, thank you.","from":{"name":"Shop","address":"shop@example.org"},
    "to":{"name":"{$first} {$last}","address":"{$mail}"},
    "cc":["audit@example.org",{"name":"Desk","address":"d@example.org"}],
    "replyTo":"help@example.org","name":"order-confirmation",
    "headers":{"X-Order":"{$order.id}","X-Campaign":"spring","List-Unsubscribe":"<mailto:u@example.org?s={$mail}>"},
    "content":{"blocks":[{"type":"text","text":"{$first}"}]}})";

// A recipient with an order of 20 lines.
std::string data()
{
    std::string text = R"({"first":"Ann","last":"Example","mail":"ann@example.org","vip":true,"score":12.5,
        "order":{"id":10042,"total":129.95,"currency":"EUR","lines":[)";
    for (int line = 0; line < 20; ++line) {
        // The comma goes before each line except the first, because JSON allows none after the
        // last element; 20 lines get 19 commas.
        if (line > 0) text += ',';
        text += R"({"sku":"A-)" + std::to_string(line) + R"(","name":"Article )" + std::to_string(line) +
                R"(","quantity":)" + std::to_string(line % 3 + 1) + R"(,"price":9.95,"tags":["x","y"]})";
    }
    // Closes, in this order, the lines array, the order object and the outer object opened above.
    return text + "]}}";
}

// The document above with a "dkim" object added, whose "key" is the whole PEM text of the fixture,
// line breaks included. The object is completed with its key before it is put into the document.
Value withKey()
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/openssl/rsa2048.pem");
    std::ostringstream pem;
    pem << file.rdbuf();
    Value value = Parsed(document).value().clone(true);
    Value key = Parsed(R"({"domain":"example.org","selector":"mail","headers":["From","To"],"priority":1})").value();
    key.set("key", Value(pem.str()));
    value.set("dkim", key);
    return value;
}

void BM_ReadSettings(benchmark::State& state)
{
    Value const json = Parsed(document).value();
    for (auto _ : state) {
        DocumentSettings settings(json);
        benchmark::DoNotOptimize(&settings);
    }
}
BENCHMARK(BM_ReadSettings);

void BM_ReadSettingsWithDkimKey(benchmark::State& state)
{
    // Built before the loop, so reading the file and parsing the JSON stay out of the timing. Each
    // pass reads the same key under the same domain and selector, so from the second pass on it is
    // one met before.
    Value const json = withKey();
    for (auto _ : state) {
        DocumentSettings settings(json);
        benchmark::DoNotOptimize(&settings);
    }
}
BENCHMARK(BM_ReadSettingsWithDkimKey)->Unit(benchmark::kMicrosecond);

// A key not seen before: read and proven in full.
void BM_ReadNewDkimKey(benchmark::State& state)
{
    Value json = withKey();
    // The loop changes `key` but reads `json`, so this must refer to the object inside `json` and
    // not to a separate copy; otherwise the new selector would not reach the settings.
    Value key = json.get("dkim");
    size_t serial = 0;
    for (auto _ : state) {
        // Counts up before use, giving s1, s2, s3 and so on, so that no two passes of this loop
        // present the same selector. The RSA key itself stays the same.
        key.set("selector", Value("s" + std::to_string(++serial)));
        DocumentSettings settings(json);
        benchmark::DoNotOptimize(&settings);
    }
}
BENCHMARK(BM_ReadNewDkimKey)->Unit(benchmark::kMillisecond);

void BM_RecipientData(benchmark::State& state)
{
    // Parsed once up front; the loop times only the conversion of the finished JSON into template
    // data.
    Value const json = Parsed(data()).value();
    for (auto _ : state) {
        Variables variables(json);
        benchmark::DoNotOptimize(&variables);
    }
}
BENCHMARK(BM_RecipientData);

void BM_EnvelopeAndHeaders(benchmark::State& state)
{
    DocumentSettings const settings(Parsed(document).value());
    Variables const variables(Parsed(data()).value());
    std::vector<std::string> problems;
    // Compiled once, as for every recipient after the first.
    (void)settings.headerFields(&variables, problems);
    (void)settings.from().mailbox(&variables, false, problems);
    (void)settings.to().mailbox(&variables, false, problems);
    (void)settings.cc().mailbox(&variables, false, problems);
    (void)settings.replyTo().mailbox(&variables, false, problems);
    (void)settings.subject().process(&variables, false);
    for (auto _ : state) {
        // Drops what the warm-up calls or the previous pass reported, so the list does not grow
        // with the number of passes; the vector keeps its capacity.
        problems.clear();
        auto fields = settings.headerFields(&variables, problems);
        std::string from = settings.from().mailbox(&variables, false, problems);
        std::string to = settings.to().mailbox(&variables, false, problems);
        std::string cc = settings.cc().mailbox(&variables, false, problems);
        std::string reply = settings.replyTo().mailbox(&variables, false, problems);
        std::string subject = settings.subject().process(&variables, false);
        benchmark::DoNotOptimize(fields.data());
        benchmark::DoNotOptimize(from.data());
        benchmark::DoNotOptimize(to.data());
        benchmark::DoNotOptimize(cc.data());
        benchmark::DoNotOptimize(reply.data());
        benchmark::DoNotOptimize(subject.data());
    }
    // Since each pass starts with an empty list, this sees the problems of the last pass. All
    // passes do the same work on the same recipient, so a template that fails there fails the
    // benchmark with its first message.
    if (!problems.empty()) state.SkipWithError(problems.front().c_str());
}
BENCHMARK(BM_EnvelopeAndHeaders);

} // namespace
