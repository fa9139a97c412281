// Hosts files: every line is added or ignored, and a table read from the
// file gives the same answers as one given the lines one by one. Queries
// answered from the table (A, AAAA and PTR for the names and addresses the
// file mentions) give responses that parse and match their query.

#include "fuzz.h"
#include "memoryfile.h"

#include "dnslib/handler.h"
#include "dnslib/hosts.h"
#include "dnslib/ip.h"
#include "dnslib/message.h"
#include "dnslib/query.h"
#include "dnslib/record.h"
#include "dnslib/request.h"
#include "dnslib/reverse.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Recorder : DNS::Handler {
    void onReceived(DNS::Operation const*, DNS::Response const& response) override
    {
        received = std::make_unique<DNS::Response>(response);
    }
    std::unique_ptr<DNS::Response> received;
};

// The response the table gives for `name` and `type`, checked.
void answer(DNS::Hosts const& hosts, char const* name, int type)
{
    std::unique_ptr<DNS::Query> query;
    try {
        query = std::make_unique<DNS::Query>(0, name, type, DNS::BIT_RD);
    } catch (std::runtime_error const&) {
        return; // not a name a query can carry
    }
    Recorder recorder;
    if (!hosts.notify(DNS::Request(*query), &recorder, nullptr)) return;
    FUZZ_CHECK(recorder.received != nullptr);
    FUZZ_CHECK(query->matches(*recorder.received));
    int const count = recorder.received->records(ns_s_an);
    for (int k = 0; k < count; ++k) DNS::Answer(*recorder.received, size_t(k));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    static Fuzz::MemoryFile file;
    file.write(text);
    DNS::Hosts fromFile;
    FUZZ_CHECK(fromFile.load(file.path().c_str()));

    // The same lines one by one, each in a block of exactly its size, and
    // every word of them.
    DNS::Hosts byLine;
    std::vector<std::string> words;
    for (size_t at = 0; at <= text.size();) {
        size_t const end = std::min(text.find('\n', at), text.size());
        std::string line(text.substr(at, end - at));
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        std::vector<char> exact(line.begin(), line.end());
        byLine.parse(exact.data(), exact.size());
        for (size_t i = 0; i < line.size() && words.size() < 64;) {
            size_t const start = line.find_first_not_of(" \t\r", i);
            if (start == std::string::npos) break;
            size_t const stop = std::min(line.find_first_of(" \t\r", start), line.size());
            words.push_back(line.substr(start, stop - start).c_str());
            i = stop;
        }
        at = end + 1;
    }

    FUZZ_CHECK(fromFile.size() == byLine.size());
    for (std::string const& word : words) {
        for (unsigned version : {0u, 4u, 6u}) {
            DNS::Ip const* a = fromFile.lookup(word.c_str(), version);
            DNS::Ip const* b = byLine.lookup(word.c_str(), version);
            FUZZ_CHECK((a == nullptr) == (b == nullptr));
            if (a != nullptr) FUZZ_CHECK(*a == *b);
        }
        for (int type : {ns_t_a, ns_t_aaaa, ns_t_ptr}) answer(fromFile, word.c_str(), type);
        try {
            DNS::Ip const ip(word.c_str());
            char const* x = fromFile.lookup(ip);
            char const* y = byLine.lookup(ip);
            FUZZ_CHECK((x == nullptr) == (y == nullptr));
            if (x != nullptr) FUZZ_CHECK(std::strcmp(x, y) == 0);
            answer(fromFile, static_cast<char const*>(DNS::Reverse(ip)), ns_t_ptr);
        } catch (std::runtime_error const&) {
        }
    }
    return 0;
}
