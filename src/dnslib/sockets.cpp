/*
 * Keeps the UDP sockets and TCP connections of a set, creates them on demand and passes their
 * activity up to the handler. deliver() lets them process their queues, UDP first, within one
 * shared limit. Callbacks inside it may send new queries, release connections or destroy the whole
 * set, so closed UDP sockets are only removed outside delivery and watchers guard the rest.
 */
#include "dnslib/sockets.h"

#include <algorithm>
#include <stdexcept>

namespace DNS {

void Sockets::sweep()
{
    // A callback can reach this through datagram() while deliverEach() walks `_udps` by index;
    // erasing then would shift the entries.
    if (_delivering > 0) return;
    _udps.erase(std::remove_if(_udps.begin(), _udps.end(), [](auto const& udp) { return !udp->opened() && udp->subscribers() == 0; }),
                _udps.end());
}

Inbound* Sockets::datagram(Ip const& server, Query const& query)
{
    sweep();
    auto udp = std::make_unique<Udp>(_loop, static_cast<Tcp::Handler*>(this));
    if (Inbound* inbound = udp->send(server, query)) {
        _udps.push_back(std::move(udp));
        return inbound;
    }
    if (udp->opened()) return nullptr; // the socket opened, the send itself failed
    // No new socket could be opened, so the newest one of the same address version carries the
    // query.
    for (auto it = _udps.rbegin(); it != _udps.rend(); ++it) {
        if ((*it)->version() == server.version()) return (*it)->send(server, query);
    }
    return nullptr;
}

Connecting* Sockets::connect(Ip const& server, Connector* connector)
{
    for (auto& tcp : _tcps) {
        if (tcp->ip() != server) continue;
        // A failed or lost connection refuses the subscription, so the search goes on and may end
        // in a second connection to the same server.
        if (Connecting* connecting = tcp->subscribe(connector)) return connecting;
    }
    try {
        auto tcp = std::make_shared<Tcp>(_loop, server, static_cast<Tcp::Handler*>(this));
        _tcps.push_back(tcp);
        return tcp->subscribe(connector);
    } catch (std::runtime_error const&) {
        return nullptr;
    }
}

size_t Sockets::deliver(size_t max)
{
    Watcher watcher(static_cast<Watchable*>(this));
    size_t finished = deliverEach(max, watcher);
    // If a callback destroyed the set, `_delivering` is gone with it; only locals may be used.
    if (!watcher.valid()) return finished;
    --_delivering;
    sweep();
    return finished;
}

size_t Sockets::deliverEach(size_t max, Watcher& watcher)
{
    ++_delivering;
    size_t finished = 0;
    // UDP sockets are never destroyed while delivering (closed ones are swept
    // later), so indexes stay valid; sockets added meanwhile wait.
    size_t count = _udps.size();
    for (size_t i = 0; i < count && finished < max; ++i) {
        // Each socket gets what is left of the limit: with `max` 10 and 3 finished so far, the
        // next may finish 7.
        finished += _udps[i]->process(max - finished);
        if (!watcher.valid()) return finished;
    }
    if (!_tcps.empty() && finished < max) {
        // A connection may be released by a callback: watch each one.
        std::vector<std::pair<Tcp*, std::unique_ptr<Watcher>>> list;
        for (auto& tcp : _tcps) list.emplace_back(tcp.get(), std::make_unique<Watcher>(tcp.get()));
        for (auto& [tcp, guard] : list) {
            if (finished >= max) break;
            if (!guard->valid()) continue;
            finished += tcp->process(max - finished);
            if (!watcher.valid()) return finished;
        }
    }
    return finished;
}

bool Sockets::active() const
{
    for (auto& udp : _udps) {
        if (udp->active()) return true;
    }
    for (auto& tcp : _tcps) {
        if (tcp->active()) return true;
    }
    return false;
}

void Sockets::onActive(Socket*) { _handler->onActive(this); }

void Sockets::onUnused(Tcp* tcp)
{
    auto it = std::find_if(_tcps.begin(), _tcps.end(), [tcp](auto const& item) { return item.get() == tcp; });
    if (it == _tcps.end()) return;
    // Moving the pointer out delays the connection's destruction until the vector is consistent
    // again. The caller is a method of that connection and must not use its members afterwards.
    auto keep = std::move(*it);
    _tcps.erase(it);
}

} // namespace DNS
