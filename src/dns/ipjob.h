#pragma once

#include "dns/ipaddresses.h"
#include "dns/lookupjob.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <string>

// IpJob answers an address lookup whose name is itself an IPv4 or IPv6
// literal, without any query: at the next idle turn of the loop it reports
// onResolved(name, IpAddresses&&) with that one address (TTL 3600, an
// IPv4-mapped IPv6 literal as IPv4) and deletes itself. So the caller never
// hears its answer from inside its own call. The version asked for is not
// compared with the literal's. It waits in no registry: a report scheduled
// before the resolver goes still comes (lookupjob.h).
//
// Ownership: the job owns itself from start() until its report; it does not
// own the loop or the handler, which must outlive it (an exception that
// leaves the handler is contained). Thread safety: the loop's thread only.
// Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns {

class IpJob final : private Event::IdleHandler, private Internal::LookupJob {
public:
    // True when `name` is an address literal: the report is then scheduled
    // on the loop. False (nothing scheduled, nothing reported) otherwise,
    // also for a null name.
    // REQUIRES: handler is not null; the loop runs on the calling thread.
    static bool start(Event::Loop* loop, char const* name, int version, Quillmere::Dns::Handler* handler);

private:
    IpJob(char const* name, int version, Quillmere::Dns::Handler* handler);
    ~IpJob() override = default;

    void onIdle() override;

    Event::IdleWatcher _idle;
    IpAddresses _addresses;
    std::string _name;
    int _version;
};

} // namespace Quillmere::Dns
