// The parsers every download runs: the response header of each answer, the
// URL of each resource and of each redirect's location.

#include "browse/header.h"
#include "browse/url.h"

#include <benchmark/benchmark.h>

#include <string>

using Quillmere::Browse::Header;
using Quillmere::Browse::Url;

namespace {

// A typical answer of an image server or CDN: 14 fields.
std::string const response =
    "HTTP/1.1 200 OK\r\n"
    "Date: Tue, 04 Jun 2024 10:15:30 GMT\r\n"
    "Content-Type: image/png\r\n"
    "Content-Length: 48213\r\n"
    "Connection: keep-alive\r\n"
    "Cache-Control: public, max-age=31536000, immutable\r\n"
    "ETag: \"5d8c72a5edda8d6a:0\"\r\n"
    "Last-Modified: Mon, 03 Jun 2024 08:00:00 GMT\r\n"
    "Accept-Ranges: bytes\r\n"
    "Server: cdn-edge\r\n"
    "Vary: Accept-Encoding\r\n"
    "X-Cache: HIT, HIT\r\n"
    "X-Served-By: cache-ams21027-AMS\r\n"
    "Age: 86231\r\n"
    "Strict-Transport-Security: max-age=31536000\r\n"
    "\r\n";

// The header is built anew inside the loop, so each iteration pays for constructing it, four
// lookups and destroying it.
void HeaderParse(benchmark::State& state)
{
    for (auto _ : state) {
        Header header(response.data(), response.size(), false, false);
        benchmark::DoNotOptimize(header.contentLength());
        benchmark::DoNotOptimize(header.keepAlive());
        benchmark::DoNotOptimize(header.chunked());
        // Asked for in lower case while the response spells it ETag: field names in HTTP ignore
        // case.
        benchmark::DoNotOptimize(header.get("etag").data());
    }
    // Iterations times the size of one response, which lets the library report bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(response.size()));
}
BENCHMARK(HeaderParse);

// The copy a downloaded file keeps.
void HeaderCopy(benchmark::State& state)
{
    // Built once before the loop, so that only the copy and its destruction are timed.
    Header header(response.data(), response.size(), false, false);
    for (auto _ : state) {
        Header copy(header);
        benchmark::DoNotOptimize(copy.lines().data());
    }
}
BENCHMARK(HeaderCopy);

// The @ comes after the host's first slash, so it belongs to the path and marks off no user name.
// The query has three parameters, w being the last.
std::string const address =
    "https://images.example.com/newsletters/2024/06/hero-banner@2x.png?utm_source=mail&utm_campaign=june&w=600";

void UrlParse(benchmark::State& state)
{
    for (auto _ : state) {
        Url url(address.data(), address.size());
        benchmark::DoNotOptimize(url.effectiveport());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(address.size()));
}
BENCHMARK(UrlParse);

void UrlResolve(benchmark::State& state)
{
    Url base(address.data(), address.size());
    for (auto _ : state) {
        // By the standard rules, ../ leaves 06, 07/../ cancels itself and ./ drops out, which
        // leads back to /newsletters/2024/06/ with the new file name and query. The space is left
        // unencoded in the input.
        Url next(base, "../07/../06/./footer logo.png?v=2");
        benchmark::DoNotOptimize(next.target().data());
    }
}
BENCHMARK(UrlResolve);

void UrlQuery(benchmark::State& state)
{
    // Constructed outside the loop, so the figure covers the two lookups alone.
    Url url(address.data(), address.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(url.get("utm_campaign"));
        benchmark::DoNotOptimize(url.contains("w"));
    }
}
BENCHMARK(UrlQuery);

} // namespace
