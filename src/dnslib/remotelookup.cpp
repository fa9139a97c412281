/*
 * Drives one query from its first datagram to a single report to the handler. The engine calls
 * execute, which sends to one server and subscribes for the answer; answers arrive in onReceived,
 * and a truncated one switches the lookup to TCP, where onConnected sends the query and onLost or
 * onFailure deal with a broken connection. A null _handler marks the lookup as finished, so each
 * ending takes the handler and unsubscribes before calling it.
 */
#include "dnslib/remotelookup.h"

#include "dnslib/config.h"
#include "dnslib/core.h"
#include "dnslib/fakeresponse.h"
#include "dnslib/handler.h"
#include "dnslib/now.h"
#include "dnslib/record.h"
#include "dnslib/request.h"
#include "dnslib/tcp.h"
#include "event/failure.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace DNS {

RemoteLookup::RemoteLookup(Core* core, std::shared_ptr<Config> const& config, char const* name, ns_type type,
                           Bits const& bits, Handler* handler)
    : Lookup(core, config, handler, ns_o_query, name, type, bits), _offset(static_cast<size_t>(std::rand()))
{
}

// Makes no callback: a handler still set is dropped. After detach _core is null, and the engine is
// not called.
RemoteLookup::~RemoteLookup()
{
    _handler = nullptr;
    unsubscribe();
    if (_core != nullptr) _core->release(this);
}

bool RemoteLookup::exhausted() const
{
    return _handler != nullptr && (_tcp > 0 || _count >= _config->attempts());
}

double RemoteLookup::delay(double now) const
{
    if (_handler == nullptr || (_count == 0 && _tcp == 0)) return 0.0;
    // With _last at 100, an interval of 5 and now at 103, 2 seconds remain.
    double due = _last + (exhausted() ? _config->timeout() : _config->interval());
    return std::max(0.0, due - now);
}

bool RemoteLookup::execute(double now)
{
    if (_handler == nullptr) return false;
    bool waiting = _tcp > 0 || _count >= _config->attempts();
    // Without any send (attempts:0) there is nothing to wait for.
    bool sent = _count > 0 || _tcp > 0;
    if (waiting && (!sent || now > _last + _config->timeout())) return timeout();
    if (waiting) return false;
    if (_config->nameservers() == 0) return timeout();

    size_t servers = _config->nameservers();
    // With three servers the order is 0, 1, 2; with rotate and an offset of 7 it is 1, 2, 0.
    size_t index = _config->rotate() ? (_count + _offset) % servers : _count % servers;
    Ip const& server = _config->nameserver(index);
    Inbound* inbound = _core->datagram(server, _query);
    // Counted even when no socket came back, so a failed send uses up an attempt and the next one
    // moves on to the next server.
    ++_count;
    _last = now;
    if (inbound != nullptr) {
        inbound->subscribe(this, server, _query.id());
        _subscriptions.emplace(inbound, server);
    }
    return false;
}

void RemoteLookup::unsubscribe()
{
    if (_connecting != nullptr) {
        Connecting* connecting = _connecting;
        _connecting = nullptr;
        connecting->unsubscribe(this);
    }
    // The members are emptied before the outside objects are called, so a nested call finds
    // nothing left to drop.
    auto subscriptions = std::move(_subscriptions);
    _subscriptions.clear();
    for (auto& [inbound, server] : subscriptions) inbound->unsubscribe(this, server, _query.id());
}

void RemoteLookup::detach()
{
    _handler = nullptr;
    unsubscribe();
    _core = nullptr;
}

void RemoteLookup::cancel()
{
    if (_handler == nullptr) return;
    Handler* handler = take();
    unsubscribe();
    try {
        handler->onCancelled(this);
    } catch (...) {
        Quillmere::Event::reportException("DNS lookup handler");
    }
}

bool RemoteLookup::timeout()
{
    // Nothing of the lookup is touched once the handler has been called, since the handler may
    // have ended it.
    Handler* handler = take();
    unsubscribe();
    try {
        handler->onTimeout(this);
    } catch (...) {
        Quillmere::Event::reportException("DNS lookup handler");
    }
    return true;
}

bool RemoteLookup::report(Response const& response)
{
    if (_handler == nullptr) return false;
    // A name the hosts table knows exists, whatever the server says.
    if (response.rcode() == ns_r_nxdomain) {
        try {
            Question question(response, 0);
            if (_config->exists(question.name())) {
                // The replacement answer is built before the handler is taken, so that if building
                // it throws, the server's answer can still be reported below.
                Request request(_query);
                FakeResponse fake(request, question);
                Response empty(fake.data(), fake.size());
                Handler* handler = take();
                unsubscribe();
                try {
                    handler->onReceived(this, empty);
                } catch (...) {
                    Quillmere::Event::reportException("DNS lookup handler");
                }
                return true;
            }
        } catch (std::runtime_error const&) {
            // fall through to the server's answer
        }
    }
    Handler* handler = take();
    unsubscribe();
    try {
        handler->onReceived(this, response);
    } catch (...) {
        Quillmere::Event::reportException("DNS lookup handler");
    }
    return true;
}

bool RemoteLookup::onReceived(Ip const& server, Response const& response)
{
    if (_handler == nullptr || !_query.matches(response)) return false;
    if (response.truncated() && response.rcode() == 0 && _tcp == 0) {
        // Ends the UDP subscriptions, so answers from other servers asked earlier no longer count.
        unsubscribe();
        Connecting* connecting = _core->connect(server, this);
        if (connecting == nullptr) return report(response);
        _connecting = connecting;
        _tcp = 1;
        // Copied because the response may only view the receiver's bytes; it is reported if TCP
        // fails.
        _truncated = std::make_unique<Response>(response);
        _last = Now();
        return false;
    }
    return report(response);
}

bool RemoteLookup::onConnected(Ip const& server, Tcp* tcp)
{
    _connecting = nullptr;
    if (_handler == nullptr) return false;
    Inbound* inbound = tcp->send(_query);
    // A failed send is treated as a lost connection and goes through the same retry.
    if (inbound == nullptr) return onLost(server);
    inbound->subscribe(this, server, _query.id());
    _subscriptions.emplace(inbound, server);
    return false;
}

bool RemoteLookup::onFailure(Ip const&)
{
    _connecting = nullptr;
    if (_handler == nullptr || !_truncated) return false;
    // The handler may end the engine, and with it this lookup.
    Response truncated(*_truncated);
    return report(truncated);
}

bool RemoteLookup::onLost(Ip const& server)
{
    // The broken connection dropped this lookup's subscription itself; on
    // TCP there are no others.
    _subscriptions.clear();
    if (_handler == nullptr || !_truncated) return false;
    // _tcp is 1 for the first connection and grows by one per reconnect, so up to 10 reconnects
    // are started before the truncated answer is reported. _last stays as it was, so they do not
    // extend the time-out.
    Connecting* connecting = _tcp > 10 ? nullptr : _core->connect(server, this);
    if (connecting == nullptr) {
        Response truncated(*_truncated);
        return report(truncated);
    }
    _connecting = connecting;
    ++_tcp;
    return false;
}

} // namespace DNS
