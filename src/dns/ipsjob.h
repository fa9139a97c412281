#pragma once

#include "dns/ipaddresses.h"
#include "dns/lookupjob.h"
#include "dnslib/handler.h"

// IpsJob finds the addresses of a name with an A query, an AAAA query or
// both, and reports them merged (in order of arrival) as one IpAddresses.
//
// How two outcomes combine (the name reported is the question of the query
// whose outcome ended the job):
//
//   both answered              onResolved with the union; an empty union is
//                              onError(name, Exception) of kind nodata, "no
//                              matching ip addresses"
//   a response code            not partial: the other query is cancelled and
//                              onError(name, RcodeException) follows; partial:
//                              the other outcome is awaited, and addresses
//                              found by then are reported instead of the code
//   a time-out                 the other query is cancelled, gathered
//                              addresses are dropped, onError(name,
//                              TimeoutException)
//
// Exactly one report, then the job deletes itself (lookupjob.h). An
// exception that leaves the handler is contained. When a query of the job
// is cancelled from outside, the job cancels the other one and ends without
// a report; when the registry's resolver goes, the job ends without a report
// too.
//
// Ownership: the job owns itself from start() until its report; it does not
// own the handler or the context, which must outlive it. Thread safety: the
// context's loop thread only. Not copyable.

namespace Quillmere::Dns {

class IpsJob final : public DNS::Handler, private Internal::LookupJob {
public:
    // Starts the queries: version 4 asks A only, 6 AAAA only, anything else
    // A and then AAAA. False when the library refuses both: then no job is
    // left and the handler hears nothing. An exception of the context's
    // query propagates, with no job and no query left. The job waits
    // enrolled in `registry` (none when null; registry.h).
    static bool start(DNS::Context& context, char const* name, int version, DNS::Bits const& bits, bool partial,
                      Quillmere::Dns::Handler* handler, Internal::Registry* registry = nullptr);

    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override;
    void onFailure(DNS::Operation const* operation, int rcode) override;
    void onTimeout(DNS::Operation const* operation) override;
    void onCancelled(DNS::Operation const* operation) override;

private:
    IpsJob(Quillmere::Dns::Handler* handler, bool partial) : LookupJob(handler), _partial(partial) {}
    ~IpsJob() override = default;

    // Frees the operation's slot; false when it holds none of this job's
    // (one that the job cancelled itself).
    bool release(DNS::Operation const* operation);
    bool pending() const { return _first != nullptr || _second != nullptr; }
    // Cancels what is still pending; the slots are freed first, so the
    // cancellations that come back are ignored.
    void abandon();

    DNS::Operation* _first = nullptr;
    DNS::Operation* _second = nullptr;
    IpAddresses _addresses;
    bool _partial;
};

} // namespace Quillmere::Dns
