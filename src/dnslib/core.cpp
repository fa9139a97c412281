/*
 * Moves lookups through three queues with a single timer. query picks a hosts-table, search or
 * remote lookup, and add puts the local and remote ones into _waiting, _running or _exhausted.
 * From then on expire does the work: it delivers received answers, executes lookups that are due,
 * starts waiting ones while there is room, and arms the timer again. A callback may destroy the
 * engine, so the Watcher must be tested after each step that can run one, before any member is
 * touched.
 */
#include "dnslib/core.h"

#include "dnslib/config.h"
#include "dnslib/idgenerator.h"
#include "dnslib/ip.h"
#include "dnslib/locallookup.h"
#include "dnslib/lookup.h"
#include "dnslib/now.h"
#include "dnslib/remotelookup.h"
#include "dnslib/reverse.h"
#include "dnslib/searchlookup.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace DNS {

Core::Core(Loop* loop) : _loop(loop), _ipv4(loop, this), _ipv6(loop, this) {}

Core::~Core()
{
    // Turns release into a no-op, so that lookups ending during destruction cannot arm a new
    // timer.
    _dying = true;
    if (_timer != nullptr) _loop->cancel(_timer, this);
    _timer = nullptr;
    // Searches own themselves: end those still running, without callbacks.
    auto searches = std::move(_searches);
    // The loop below walks the local set, so a search that calls forget while being deleted erases
    // from _searches and leaves the iteration valid.
    _searches.clear();
    for (SearchLookup* search : searches) delete search;
    // Lookups may still be referenced on the stack of a callback that is
    // ending the engine: cut them loose while the sockets still exist.
    for (Queue* queue : {&_running, &_waiting, &_exhausted}) {
        for (auto& lookup : *queue) lookup->detach();
    }
    _running.clear();
    _waiting.clear();
    _exhausted.clear();
}

// The lower bound of 1 matters: with a capacity of 0 the test _inflight < _capacity would never
// hold and waiting lookups would never start.
void Core::capacity(size_t n) { _capacity = std::clamp<size_t>(n, 1, IdGenerator::capacity()); }

bool Core::searchable(std::shared_ptr<Config> const& config, char const* name, DNS::Handler* handler)
{
    if (name == nullptr || *name == '\0') return false;
    size_t length = std::strlen(name);
    if (name[length - 1] == '.') return false;
    if (static_cast<size_t>(std::count(name, name + length, '.')) >= config->ndots()) return false;
    // A lookup whose handler is itself a search is asked directly; otherwise it would start
    // another search in turn.
    if (handler != nullptr && dynamic_cast<SearchLookup*>(handler) != nullptr) return false;
    return true;
}

Operation* Core::query(std::shared_ptr<Config> const& config, char const* name, ns_type type, Bits const& bits, DNS::Handler* handler)
{
    // Without a handler nobody could hear the outcome.
    if (name == nullptr || handler == nullptr) return nullptr;
    if (searchable(config, name, handler)) {
        auto* search = new SearchLookup(this, config, type, bits, name, handler); // owns itself
        if (search->started()) return search;
        delete search;
        return nullptr;
    }
    // The hosts table is consulted per address family: a name listed only with an IPv4 address
    // still goes to the name servers for AAAA.
    if ((type == ns_t_a && config->hosts().lookup(name, 4) != nullptr) ||
        (type == ns_t_aaaa && config->hosts().lookup(name, 6) != nullptr)) {
        return add(new LocalLookup(this, config, name, type, handler));
    }
    Lookup* lookup;
    try {
        // Only std::runtime_error means that no query could be built; other exceptions pass
        // through to the caller.
        lookup = new RemoteLookup(this, config, name, type, bits, handler);
    } catch (std::runtime_error const&) {
        return nullptr;
    }
    return add(lookup);
}

Operation* Core::query(std::shared_ptr<Config> const& config, Ip const& ip, Bits const& bits, DNS::Handler* handler)
{
    if (handler == nullptr) return nullptr;
    if (config->hosts().lookup(ip) != nullptr) return add(new LocalLookup(this, config, ip, handler));
    if (ip.version() != 4 && ip.version() != 6) return nullptr;
    return query(config, Reverse(ip), ns_t_ptr, bits, handler);
}

// The _counted flag lets count and release be called repeatedly for one lookup while _inflight
// changes only once each way.
void Core::count(Lookup* lookup)
{
    if (lookup->_counted) return;
    lookup->_counted = true;
    ++_inflight;
}

void Core::release(Lookup* lookup)
{
    if (_dying || !lookup->_counted) return;
    lookup->_counted = false;
    --_inflight;
    // Room for a waiting lookup: start it from the next timer run.
    if (!_waiting.empty() && _inflight < _capacity) timer(0.0);
}

Lookup* Core::add(Lookup* raw)
{
    std::shared_ptr<Lookup> lookup(raw);
    double now = Now();
    // An exhausted lookup bypasses the capacity limit. It goes to the front because expire stops
    // at the first lookup that is not yet due, and older entries may still be waiting for their
    // time-out.
    if (lookup->exhausted()) {
        _exhausted.push_front(lookup);
        count(raw);
        timer(0.0);
        return raw;
    }
    if (_inflight >= _capacity || raw->_config->nameservers() == 0) {
        bool first = _waiting.empty();
        _waiting.push_back(lookup);
        if (first) reschedule(now);
        return raw;
    }
    raw->execute(now);
    count(raw);
    // The timer follows the front of the queue, so joining a queue that already has entries leaves
    // its due time unchanged.
    bool first = _running.empty();
    _running.push_back(lookup);
    if (first) reschedule(now);
    return raw;
}

Inbound* Core::datagram(Ip const& server, Query const& query)
{
    if (server.version() == 4) return _ipv4.datagram(server, query);
    if (server.version() == 6) return _ipv6.datagram(server, query);
    return nullptr;
}

Connecting* Core::connect(Ip const& server, Connector* connector)
{
    if (server.version() == 4) return _ipv4.connect(server, connector);
    if (server.version() == 6) return _ipv6.connect(server, connector);
    return nullptr;
}

// Returns 0 for work that can be done at once and -1 when no timer is needed. Otherwise the
// earlier of the two queue fronts counts: 1.5 s for _running and 0.4 s for _exhausted give 0.4.
double Core::delay(double now) const
{
    if (_ipv4.active() || _ipv6.active()) return 0.0;
    if (!_waiting.empty() && _inflight < _capacity) return 0.0;
    if (_running.empty() && _exhausted.empty()) return -1.0;
    if (_running.empty()) return _exhausted.front()->delay(now);
    if (_exhausted.empty()) return _running.front()->delay(now);
    return std::min(_running.front()->delay(now), _exhausted.front()->delay(now));
}

// A negative value disarms the timer. A pending immediate timer is kept when another is asked for,
// which spares a cancel and a new timer for each of many requests in a row.
void Core::timer(double seconds)
{
    if (seconds < 0 && _timer == nullptr) return;
    if (seconds == 0 && _timer != nullptr && _immediate) return;
    if (_timer != nullptr) _loop->cancel(_timer, this);
    _timer = nullptr;
    if (seconds >= 0) _timer = _loop->timer(seconds, this);
    _immediate = seconds == 0;
}

void Core::onActive(Sockets*)
{
    if (_timer != nullptr && _immediate) return;
    timer(0.0);
}

// Returns false only for a lookup that is not yet due, which expire then puts back at the front.
// True means that the lookup was dealt with: finished, queued again, or left behind by a destroyed
// engine.
bool Core::process(Watcher& watcher, std::shared_ptr<Lookup> const& lookup, double now)
{
    if (lookup->finished()) return true;
    if (lookup->delay(now) > 0) return false;
    bool done = lookup->execute(now);
    // This must come before the queues are used, because execute may have led to the engine's
    // destruction.
    if (!watcher.valid() || done) return true;
    (lookup->exhausted() ? _exhausted : _running).push_back(lookup);
    return true;
}

void Core::proceed(Watcher& watcher, double now)
{
    while (watcher.valid() && _inflight < _capacity && !_waiting.empty()) {
        std::shared_ptr<Lookup> lookup = _waiting.front();
        _waiting.pop_front();
        if (lookup->finished()) continue;
        // Counted before it executes, so that the loop condition sees the slot as taken; a lookup
        // that finishes at once can give it back through release.
        count(lookup.get());
        process(watcher, lookup, now);
    }
}

void Core::expire()
{
    if (_timer != nullptr) _loop->cancel(_timer, this);
    // Cleared before any handler runs, so that a request for an immediate timer made during this
    // run arms a new one.
    _timer = nullptr;
    _immediate = false;
    Watcher watcher(this);
    double now = Now();

    size_t finished = _ipv4.deliver(_maxcalls);
    if (!watcher.valid()) return;
    // One run shares a budget of _maxcalls. With 64, if IPv4 uses 40 then IPv6 may use 24, and if
    // that uses 10 the queues get 14. std::min keeps the unsigned subtraction from wrapping.
    finished += _ipv6.deliver(_maxcalls - std::min(finished, _maxcalls));
    if (!watcher.valid()) return;
    size_t budget = _maxcalls - std::min(finished, _maxcalls);

    for (Queue* queue : {&_running, &_exhausted}) {
        while (budget > 0 && !queue->empty()) {
            // Taken off first: a handler may queue new lookups at either end.
            std::shared_ptr<Lookup> lookup = queue->front();
            queue->pop_front();
            if (!process(watcher, lookup, now)) {
                queue->push_front(lookup);
                break;
            }
            if (!watcher.valid()) return;
            --budget;
        }
    }
    proceed(watcher, now);
    if (!watcher.valid()) return;
    reschedule(now);
}

} // namespace DNS
