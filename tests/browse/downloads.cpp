/*
 * Supplies both ends of a download test. A table becomes a DNS script for the scripted server, and
 * a client joins loop, resolver and context so that a test can start downloads and run the loop
 * until their results have come. Small text functions build responses and pick requests apart. The
 * in-memory cache notes what it is asked and offered, and hands each lookup to a self-deleting
 * operation that answers later from the loop.
 */
#include "downloads.h"

#include <algorithm>
#include <cctype>

namespace Testing {

ScriptedServer::Script zone(std::map<std::string, std::vector<std::string>> table)
{
    return [table](Received const& query) -> std::vector<Reply> {
        auto found = table.find(query.name);
        // Unknown names and types other than 1 (A) and 28 (AAAA) get an empty answer, not a
        // failure.
        if (found == table.end() || (query.type != 1 && query.type != 28)) return {{answer(query, {})}};
        bool four = query.type == 1;
        std::vector<Bytes> records;
        for (std::string const& entry : found->second) {
            if (entry == (four ? "!A" : "!AAAA")) return {{answer(query, {}, 2)}};
            bool six = entry.find(':') != std::string::npos;
            // Skips the other type's failure mark and addresses of the other family: for "::1" in
            // an A query, six and four are both true.
            if (entry[0] == '!' || six == four) continue;
            Bytes data = four ? aData(entry.c_str()) : aaaaData(entry.c_str());
            records.push_back(record(query.name, query.type, 60, data));
        }
        return {{answer(query, records)}};
    };
}

Client::Client(std::string const& dns, Quillmere::Browse::Cache* cache) : resolver(&loop, false)
{
    if (!dns.empty()) resolver.config()->append(DNS::Ip(dns.c_str()));
    context = std::make_unique<Quillmere::Browse::Context>(&loop, DNS::Ip("0.0.0.0"), resolver, cache);
}

Client::~Client()
{
    context.reset();
}

bool Client::wait(std::vector<Result const*> const& results, double limit)
{
    return runUntil(
        loop,
        [&] { return std::all_of(results.begin(), results.end(), [](Result const* r) { return r->calls > 0; }); },
        limit);
}

std::string response(int status, std::string const& body, std::vector<std::string> const& headers)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (std::string const& line : headers) text += line + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

std::string targetOf(std::string const& request)
{
    size_t first = request.find(' ');
    size_t second = request.find(' ', first + 1);
    // Without a first space, first + 1 wraps to 0 and the second search finds nothing either, so
    // checking afterwards is enough.
    if (first == std::string::npos || second == std::string::npos) return "";
    return request.substr(first + 1, second - first - 1);
}

std::string headerOf(std::string const& request, std::string const& name)
{
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    // Skips CR LF, the name and the colon: "host" found at 14 gives 14 + 3 + 4 = 21, the space
    // before the value.
    size_t start = at + 3 + name.size();
    while (start < request.size() && request[start] == ' ') ++start;
    return request.substr(start, request.find("\r\n", start) - start);
}

namespace {

// A fetch that answers on the next idle turn.
class Answer : public Quillmere::Browse::Operation, public Quillmere::Event::IdleHandler {
public:
    Answer(Quillmere::Event::Loop* loop, MemoryCache* cache, std::string key,
           Quillmere::Browse::Cache::Fetcher* fetcher)
        : _idle(this), _cache(cache), _key(std::move(key)), _fetcher(fetcher)
    {
        _idle.start(loop->loop());
    }
    void onIdle() override
    {
        // Looked up now, not at fetch, so a copy stored in between is found.
        auto found = _cache->copies.find(_key);
        auto* fetcher = _fetcher;
        std::string key = _key;
        std::string copy = found != _cache->copies.end() ? found->second : "";
        bool present = found != _cache->copies.end();
        // The locals above outlive the members; the operation is gone before the fetcher hears, so
        // it must not be aborted from then on.
        delete this;
        if (present) fetcher->onFound(key, copy.data(), copy.size());
        else fetcher->onNotFound(key);
    }
    void abort() override { delete this; }

private:
    Quillmere::Event::IdleWatcher _idle;
    MemoryCache* _cache;
    std::string _key;
    Quillmere::Browse::Cache::Fetcher* _fetcher;
};

} // namespace

Quillmere::Browse::Operation* MemoryCache::fetch(std::string const& key, Fetcher* fetcher)
{
    fetched.push_back(key);
    return new Answer(loop, this, key, fetcher);
}

void MemoryCache::store(std::string const& key, char const* data, unsigned long size, int64_t lifetime, Storer* storer)
{
    offers.push_back(Offer{key, std::string(data, size), lifetime});
    copies[key] = std::string(data, size);
    // Told before store returns; a repeated key replaces the copy but adds another offer.
    storer->onStored(key);
}

} // namespace Testing
