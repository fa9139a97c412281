#include "browse/context.h"

#include "browse/download.h"
#include "browse/dynamicvia.h"
#include "browse/failure.h"
#include "browse/post.h"
#include "browse/queue.h"
#include "browse/stats.h"
#include "browse/url.h"

#include <algorithm>
#include <arpa/inet.h>
#include <exception>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

// The text that ends everything when the context goes.
constexpr char const* cancelled = Handler::cancelled;

char const* asciiOf(Dns::Hostname const& host)
{
    return host.ascii() != nullptr ? host.ascii() : "";
}

bool sameHost(Dns::Hostname const& one, Dns::Hostname const& other)
{
    return strcasecmp(asciiOf(one), asciiOf(other)) == 0;
}

bool startsWith(std::string const& text, char const* prefix, size_t length)
{
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

} // namespace

Context::Context(Event::Loop* loop, DNS::Ip const& local, DNS::Context& resolver, Cache* cache)
    : Connector(loop, local), _resolver(resolver), _cache(cache)
{
}

Context::~Context()
{
    _closing = true;
    // Nothing starts any more, and no queue discards itself meanwhile.
    for (Queue* queue : _queues) queue->close();
    // Downloads first: those waiting for a cache or a connection, and those
    // being served, each report once.
    while (!_downloads.empty()) (*_downloads.begin())->cancel(cancelled);
    // Then what other handlers asked for, host by host.
    std::vector<Queue*> queues = std::move(_queues);
    _queues.clear();
    for (Queue* queue : queues) queue->shutdown(cancelled);
    for (Queue* queue : queues) delete queue;
    // What is left are connections that were closing without a handler;
    // their fixed headers and host names go with this context.
    abortConnections();
}

Operation* Context::download(Url url, Downloader* downloader, unsigned long redirects)
{
    auto* download = new Download(this, std::move(url), downloader, redirects);
    return launch(download);
}

Operation* Context::launch(Download* download)
{
    try {
        return download->start();
    } catch (...) {
        // Nothing was started: the caller hears it, the download is gone.
        download->abort();
        throw;
    }
}

Operation* Context::download(Url url, PostData data, Downloader* downloader, unsigned long redirects)
{
    auto* post = new Post(this, std::move(url), std::move(data), downloader, redirects);
    return launch(post);
}

Operation* Context::connect(Url const& url, Handler* handler, bool reuse)
{
    std::string const& text = url.text();
    Operation* operation = nullptr;
    bool known = true;
    if (text.size() > 6 && startsWith(text, "http://", 7)) {
        operation = add(url.host(), url.effectiveport(), false, handler, reuse);
    } else if (text.size() > 7 && startsWith(text, "https://", 8)) {
        operation = add(url.host(), url.effectiveport(), true, handler, reuse);
    } else {
        known = false;
    }
    if (operation != nullptr) return operation;
    // Every refusal is reported from the loop, never from inside the call.
    return new Failure(loop(), !known ? "Protocol not supported" : _closing ? cancelled : "IP lookup error", handler);
}

Operation* Context::add(Dns::Hostname host, unsigned short port, bool secure, Handler* handler, bool reuse)
{
    if (_closing) return nullptr;
    for (bool again = true; again;) {
        again = false;
        for (Queue* queue : _queues) {
            if (!queue->open() || !sameHost(queue->hostname(), host)) continue;
            if (!queue->stale()) return queue->add(port, secure, _limit, handler, reuse);
            // Its addresses are out of date: the host is looked up again.
            // Retiring may discard the queue, and so change the list.
            queue->retire();
            again = true;
            break;
        }
    }
    Queue* queue = nullptr;
    try {
        // An IP literal needs no lookup; its key is the standard text.
        DNS::Ip ip(asciiOf(host));
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(ip.version() == 4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text) != nullptr) {
            queue = new Queue(this, Dns::Hostname(text, false), _idle, timeout());
            queue->address(ip);
        }
    } catch (std::exception const&) {
        // a host name
    }
    if (queue == nullptr) {
        queue = new Queue(this, std::move(host), _idle, timeout());
        _queues.push_back(queue);
        queue->resolve(_resolver);
    } else {
        _queues.push_back(queue);
    }
    return queue->add(port, secure, _limit, handler, reuse);
}

bool Context::vacate()
{
    if (_closing) return false;
    // The connection parked longest, whatever its host.
    Queue* oldest = nullptr;
    for (Queue* queue : _queues) {
        if (queue->parked() == 0) continue;
        if (oldest == nullptr || queue->parkedSince() < oldest->parkedSince()) oldest = queue;
    }
    return oldest != nullptr && oldest->evict();
}

void Context::remove(Queue* queue)
{
    _queues.erase(std::remove(_queues.begin(), _queues.end(), queue), _queues.end());
}

bool Context::proxy(Proxy const& proxy)
{
    try {
        via(std::make_unique<DynamicVia>(proxy, loop(), &_resolver));
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

void Context::stats(std::function<void(Stats const&)> const& visit) const
{
    for (Queue const* queue : _queues) visit(Stats(queue));
}

Queue const* Context::find(Dns::Hostname const& host) const
{
    for (Queue const* queue : _queues) {
        if (sameHost(queue->hostname(), host)) return queue;
    }
    return nullptr;
}

uint64_t Context::connections() const
{
    uint64_t sum = 0;
    for (Queue const* queue : _queues) sum += queue->busy();
    return sum;
}

uint64_t Context::connections(Dns::Hostname const& host) const
{
    Queue const* queue = find(host);
    return queue != nullptr ? queue->busy() : 0;
}

uint64_t Context::queue() const
{
    uint64_t sum = 0;
    for (Queue const* queue : _queues) sum += queue->waiting();
    return sum;
}

uint64_t Context::queue(Dns::Hostname const& host) const
{
    Queue const* queue = find(host);
    return queue != nullptr ? queue->waiting() : 0;
}

} // namespace Quillmere::Browse
