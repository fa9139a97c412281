#include "browse/dynamicvia.h"

#include "dns/ipaddress.h"
#include "dnslib/context.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"
#include "dnslib/record.h"
#include "event/failure.h"
#include "event/loop.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>

namespace Quillmere::Browse {

namespace {

// The longest and the shortest time between passes, in seconds.
constexpr int64_t longest = 3600;
constexpr int64_t shortest = 10;

DNS::Ip zero4()
{
    return DNS::Ip("0.0.0.0");
}

bool zero(DNS::Ip const& ip)
{
    for (size_t i = 0; i < ip.size(); ++i) {
        if (ip.data()[i] != 0) return false;
    }
    return true;
}

} // namespace

DynamicVia::DynamicVia(Proxy const& proxy, Event::Loop* loop, DNS::Context* resolver)
    : Via(proxy), _loop(loop), _resolver(resolver), _timer(this, 0.0, static_cast<double>(shortest)), _ipv4(zero4()),
      _ipv6(zero4())
{
    _timer.start(_loop->loop());
    // The proxy alone must not keep a client's loop running.
    ev_unref(_loop->loop());
}

DynamicVia::~DynamicVia()
{
    cancel();
    if (_timer.running()) {
        ev_ref(_loop->loop());
        _timer.stop();
    }
}

void DynamicVia::cancel()
{
    // Cancelling reports onCancelled at once, which changes nothing here.
    auto lookups = std::move(_lookups);
    _lookups.clear();
    for (auto* lookup : lookups) lookup->cancel();
}

void DynamicVia::onExpired()
{
    if (!_lookups.empty()) return;
    // The policy of the loop (event/failure.h): a pass that fails in itself
    // ends as one without answers, so the timer keeps its balance on the
    // loop's reference count and the next pass still comes.
    Event::guard("proxy re-resolution", [this] { pass(); }, [this](char const*) {
        cancel();
        finish();
    });
}

void DynamicVia::pass()
{
    _ttl = longest;
    _ipv4 = zero4();
    _ipv6 = zero4();
    try {
        Dns::IpAddress numeric(_host.c_str(), false);
        if (numeric.version() == 4) _ipv4 = numeric;
        else if (numeric.version() == 6) _ipv6 = numeric;
        else throw std::runtime_error("unexpected ip version");
        return finish();
    } catch (std::exception const&) {
        // a host name: looked up below
    }
    // Both handles are kept before either can report (never from inside
    // query), so the pass cannot end between them.
    for (ns_type type : {ns_t_a, ns_t_aaaa}) {
        DNS::Operation* lookup = nullptr;
        try {
            lookup = _resolver->query(_host.c_str(), type, _resolver->bits(), this);
        } catch (std::exception const&) {
            // like a lookup that failed
        }
        if (lookup != nullptr) _lookups.insert(lookup);
    }
    if (_lookups.empty()) finish();
}

void DynamicVia::read(DNS::Response const& response)
{
    int count = response.records(ns_s_an);
    try {
        for (int index = 0; index < count; ++index) {
            DNS::Record record(response, ns_s_an, index);
            if (record.type() == ns_t_a) {
                if (record.size() < 4) throw std::runtime_error("record too small");
                in_addr address;
                std::memcpy(&address, record.data(), 4);
                _ipv4 = DNS::Ip(address);
            } else if (record.type() == ns_t_aaaa) {
                if (record.size() < 16) throw std::runtime_error("record too small");
                in6_addr address;
                std::memcpy(&address, record.data(), 16);
                _ipv6 = DNS::Ip(address);
            } else {
                continue;
            }
            _ttl = std::min<int64_t>(_ttl, record.ttl());
        }
    } catch (std::runtime_error const&) {
        // What was read before the bad record stays.
    }
}

void DynamicVia::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    if (_lookups.erase(const_cast<DNS::Operation*>(operation)) == 0) return;
    read(response);
    if (_lookups.empty()) finish();
}

void DynamicVia::onFailure(DNS::Operation const* operation, int)
{
    if (_lookups.erase(const_cast<DNS::Operation*>(operation)) == 0) return;
    if (_lookups.empty()) finish();
}

void DynamicVia::finish()
{
    if (!zero(_ipv4)) _address = _ipv4;
    else if (!zero(_ipv6)) _address = _ipv6;
    double interval = static_cast<double>(_ttl > shortest ? _ttl : shortest);
    // set() stops and starts the running timer, which leaves the loop's
    // reference count as the constructor set it.
    _timer.set(interval, interval);
}

} // namespace Quillmere::Browse
