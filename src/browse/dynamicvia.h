#pragma once

#include "browse/via.h"
#include "dnslib/handler.h"
#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <cstdint>
#include <set>

// DynamicVia is the proxy of a long-running download client: a Via whose
// address is looked up again, on the client's loop, so that a proxy whose
// address changes keeps working.
//
// Passes of re-resolution: the first begins on the loop's first turn after
// construction; each asks the client's resolver for the A and the AAAA
// records of the proxy's host (a host given as an IP address is only read
// again, without DNS traffic). When both have ended the address becomes the
// last IPv4 address of the A answers, else the last IPv6 address of the AAAA
// answers, else it stays what it was; the next pass follows after the
// smallest time-to-live of those answers, at least 10 and at most 3600
// seconds (3600 when no address came). Expiries of the timer while a pass
// runs change nothing.
//
// The timer does not keep the loop running. Destruction cancels the lookups
// still running and stops the timer.
//
// Ownership: the client owns it; the loop and the resolver are not owned and
// must outlive it. Thread safety: the loop's thread only. Not copyable.

namespace DNS {
class Context;
class Operation;
class Response;
} // namespace DNS

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Browse {

class DynamicVia : public Via, public DNS::Handler, public Event::TimerHandler {
public:
    // The Via part as Via(proxy) makes it (blocking, and throwing as it
    // throws); then the timer is started for a first pass at once.
    DynamicVia(Proxy const& proxy, Event::Loop* loop, DNS::Context* resolver);
    ~DynamicVia() override;

    // Seconds between passes as the last pass set them (10 before the first
    // pass has ended).
    double interval() const { return _timer.repeat(); }

    // Whether a pass is waiting for its lookups.
    bool resolving() const { return !_lookups.empty(); }

    // A pass: driven by the timer.
    using Event::TimerHandler::onExpired;
    void onExpired() override;

    // The ends of the lookups of a pass; driven by the resolver.
    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override;
    void onFailure(DNS::Operation const* operation, int rcode) override;

private:
    // Starts a pass (REQUIRES: no lookups running).
    void pass();
    // Reads the addresses of an answer into ipv4 and ipv6.
    void read(DNS::Response const& response);
    // Cancels the lookups still running.
    void cancel();
    // Takes the addresses found and arms the timer for the next pass.
    void finish();

    Event::Loop* _loop;
    DNS::Context* _resolver;
    Event::TimerWatcher _timer;
    std::set<DNS::Operation*> _lookups;
    DNS::Ip _ipv4;
    DNS::Ip _ipv6;
    int64_t _ttl = 3600;
};

} // namespace Quillmere::Browse
