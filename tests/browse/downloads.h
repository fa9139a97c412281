#pragma once

#include "peers.h"

#include "browse/cache.h"
#include "browse/context.h"
#include "browse/downloader.h"
#include "browse/file.h"
#include "browse/operation.h"
#include "dns/resolver.h"
#include "dnslib/config.h"
#include "support/scriptedserver.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Helpers of the download tests: a downloader that records its one result,
// a download client on a private loop with a resolver that asks only a
// scripted name server, a zone for that server, response texts, and a cache
// that keeps copies in memory and answers from the loop.

namespace Testing {

// Records the result of a download (and counts the calls: there must be
// exactly one), a failure with its cause. `then` runs inside the call.
struct Result : Quillmere::Browse::Downloader {
    int calls = 0;
    bool ok = false;
    int code = -1;
    std::string message;
    std::string reason; // the failure's cause()
    Quillmere::Browse::File file;
    std::function<void()> then;

    void onDownloaded(Quillmere::Browse::File const& downloaded) override
    {
        ++calls;
        ok = true;
        file = downloaded;
        if (then) then();
    }
    void onFailed(int status, char const* text) override
    {
        ++calls;
        code = status;
        message = text;
        reason = cause();
        if (then) then();
    }

    // "file <body>" or "<status> <text>".
    std::string outcome() const
    {
        if (ok) return "file " + std::string(file.body(), file.size());
        return std::to_string(code) + " " + message;
    }
};

// A name server script: A and AAAA answers from a table of names (lower
// case) to addresses; "!A" or "!AAAA" in a list makes that lookup fail
// (SERVFAIL); other names get empty answers.
ScriptedServer::Script zone(std::map<std::string, std::vector<std::string>> table);

// A download client on its own loop; the resolver asks only `dns` (none:
// IP literals only).
struct Client {
    explicit Client(std::string const& dns = "", Quillmere::Browse::Cache* cache = nullptr);
    ~Client();

    // Runs the loop until every result has been told once.
    bool wait(std::vector<Result const*> const& results, double limit = 20.0);
    bool wait(Result const& result, double limit = 20.0) { return wait({&result}, limit); }

    Quillmere::Event::ThreadLoop loop;
    Quillmere::Dns::Resolver resolver;
    std::unique_ptr<Quillmere::Browse::Context> context;
};

// A response text: the status line, "content-length" and the body, with
// extra header lines (each without CR LF).
std::string response(int status, std::string const& body, std::vector<std::string> const& headers = {});

// The request target of a request text ("GET /a HTTP/1.1..." gives "/a").
std::string targetOf(std::string const& request);

// The value of a header in a request text (name in lower case), "" if none.
std::string headerOf(std::string const& request, std::string const& name);

// A cache in memory: copies by key; fetch answers from the next idle turn
// of `loop` (set it to the client's loop before the first download); store
// records each offer and is done at once.
class MemoryCache : public Quillmere::Browse::Cache {
public:
    Quillmere::Event::Loop* loop = nullptr;

    struct Offer {
        std::string key;
        std::string data;
        int64_t lifetime;
    };

    std::map<std::string, std::string> copies;
    std::vector<std::string> fetched;
    std::vector<Offer> offers;

    Quillmere::Browse::Operation* fetch(std::string const& key, Fetcher* fetcher) override;
    void store(std::string const& key, char const* data, unsigned long size, int64_t lifetime,
               Storer* storer) override;
};

} // namespace Testing
