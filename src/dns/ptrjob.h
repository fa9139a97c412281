#pragma once

#include "dns/ipaddress.h"
#include "dns/queryjob.h"

// PtrJob finishes a reverse lookup of one address (the hosts file first,
// else PTR of its in-addr.arpa or ip6.arpa name) for a user's Handler and
// reports the address's host name, then deletes itself. Reports, exactly one
// of, always with the address that was looked up:
//
//   a readable PTR record        onResolved(address, Hostname&&) of the first
//                                in answer order (non-strict IDNA conversion)
//   none readable                onError(address, Exception) of kind nodata,
//                                "No records of this type"
//   a name IDNA refuses          onError(address, Exception) of that kind,
//                                with the kind's standard text
//   a response code              onError(address, RcodeException)
//   no answer in time            onError(address, TimeoutException)
//
// An exception that leaves the handler is contained; a cancelled lookup ends
// the job without a report, and so does the end of the registry's resolver.
//
// Ownership: the job owns itself from start() until its one outcome; it does
// not own the handler. Thread safety: the context's loop thread only. Not
// copyable.

namespace DNS {
class Ip;
}

namespace Quillmere::Dns {

class PtrRecords;

class PtrJob final : public Internal::QueryJob<PtrJob, PtrRecords> {
public:
    // Starts the reverse lookup and returns its handle; null (no job left,
    // nothing reported) when the library refuses it, as it does an address
    // of no version. The job waits enrolled in `registry` (none when null;
    // registry.h).
    static DNS::Operation* start(DNS::Context& context, DNS::Ip const& address, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                                 Internal::Registry* registry = nullptr);

private:
    friend QueryJob;

    PtrJob(Quillmere::Dns::Handler* handler, DNS::Ip const& address);
    ~PtrJob() override = default;

    // The host name of the first record under the address.
    void resolved(DNS::Operation const* operation, PtrRecords&& records);
    // The failure under the address.
    template <typename Failure>
    void failed(DNS::Operation const* operation, Failure const& failure);

    // Kept rather than read back from the question, which a search list may
    // have extended past its reverse form.
    IpAddress _address;
};

} // namespace Quillmere::Dns
