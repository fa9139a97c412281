// What a lookup costs the process once its answer is in: a record job
// reading an answer of eight A records and reporting it, and the mail
// exchanger list of a domain with ten exchangers being filled from their
// address answers and sorted.

#include "dns/arecord.h"
#include "dns/handler.h"
#include "dns/job.h"
#include "dns/mxipaddresses.h"
#include "dns/mxrecord.h"
#include "dnslib/context.h"
#include "dnslib/handler.h"
#include "dnslib/libev.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"
#include "event/loop.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, unsigned value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void name(Bytes& out, std::string const& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), text.begin() + long(start), text.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

// A response to (owner, type) with the records' data; each record names the
// question by a compression pointer, as servers write them.
Bytes response(std::string const& owner, unsigned type, std::vector<std::pair<unsigned, Bytes>> const& records)
{
    Bytes out{0x12, 0x34, 0x81, 0x80};
    put16(out, 1);
    put16(out, unsigned(records.size()));
    put16(out, 0);
    put16(out, 0);
    name(out, owner);
    put16(out, type);
    put16(out, 1);
    for (auto const& [rtype, data] : records) {
        out.push_back(0xc0);
        out.push_back(12);
        put16(out, rtype);
        put16(out, 1);
        put16(out, 0);
        put16(out, 300);
        put16(out, unsigned(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

Bytes address(int family, std::string const& text)
{
    Bytes out(family == AF_INET ? 4 : 16);
    inet_pton(family, text.c_str(), out.data());
    return out;
}

struct Sink : Quillmere::Dns::Handler {
    using Quillmere::Dns::Handler::onResolved;
    void onResolved(char const*, Quillmere::Dns::ARecords&& records) override { count += records.size(); }
    size_t count = 0;
};

// A context whose lookups never run: the benchmark delivers the answer to
// the job itself. It is made anew now and then, since every started lookup
// stays queued in it.
struct Lookups {
    Lookups() : adapter(loop.loop(), false), context(std::make_unique<DNS::Context>(&adapter, false)) {}
    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter;
    std::unique_ptr<DNS::Context> context;
};

void RecordJobReport(benchmark::State& state)
{
    std::vector<std::pair<unsigned, Bytes>> records;
    for (int i = 1; i <= 8; ++i) records.push_back({ns_t_a, address(AF_INET, "192.0.2." + std::to_string(i))});
    Bytes bytes = response("www.example.com", ns_t_a, records);
    DNS::Response answer(bytes.data(), bytes.size());
    Sink sink;
    auto lookups = std::make_unique<Lookups>();
    size_t started = 0;
    for (auto _ : state) {
        if (++started % 4096 == 0) {
            state.PauseTiming();
            lookups = std::make_unique<Lookups>();
            state.ResumeTiming();
        }
        DNS::Operation* operation = Quillmere::Dns::Job<Quillmere::Dns::ARecords>::start(*lookups->context, "www.example.com",
                                                                                          lookups->context->bits(), &sink);
        operation->handler()->onReceived(operation, answer); // reports, then the job is gone
    }
    benchmark::DoNotOptimize(sink.count);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordJobReport);

void MxAddressesOfTenExchangers(benchmark::State& state)
{
    std::vector<std::pair<unsigned, Bytes>> mx;
    std::vector<Bytes> answers;
    for (int i = 0; i < 10; ++i) {
        std::string exchanger = "mx" + std::to_string(i) + ".mail.example.com";
        Bytes data{0, uint8_t(10 * (10 - i))};
        name(data, exchanger);
        mx.push_back({ns_t_mx, data});
        std::vector<std::pair<unsigned, Bytes>> addresses;
        for (int j = 0; j < 2; ++j) {
            addresses.push_back({ns_t_a, address(AF_INET, "198.51.100." + std::to_string(10 * i + j))});
            addresses.push_back({ns_t_aaaa, address(AF_INET6, "2001:db8::" + std::to_string(10 * i + j))});
        }
        answers.push_back(response(exchanger, ns_t_a, addresses));
    }
    Bytes mxBytes = response("example.com", ns_t_mx, mx);
    DNS::Response mxAnswer(mxBytes.data(), mxBytes.size());
    std::vector<std::unique_ptr<DNS::Response>> responses;
    for (auto const& bytes : answers) responses.push_back(std::make_unique<DNS::Response>(bytes.data(), bytes.size()));
    size_t total = 0;
    for (auto _ : state) {
        Quillmere::Dns::MxRecords records(mxAnswer);
        records.sort();
        Quillmere::Dns::MxIpAddresses list("example.com");
        list.records(std::move(records));
        for (auto const& address : responses) list.append(*address);
        Quillmere::Dns::MxIpAddresses moved(std::move(list.sort()));
        total += moved.size();
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MxAddressesOfTenExchangers);

} // namespace
