#pragma once

#include "dns/queryjob.h"

// DmarcJob finishes the lookup of a DMARC policy (TXT at "_dmarc." + domain)
// for a user's Handler, then deletes itself. It reports under the domain
// read back from the question it asked, the name after "_dmarc.", so a
// domain that the search list extended comes back extended. Exactly one of:
//
//   readable DMARC policies      onResolved(domain, DmarcRecords&&) (other
//                                TXT records are left out)
//   none                         onError(domain, Exception) of kind nodata,
//                                "No records of this type"
//   a response code              onError(domain, RcodeException)
//   no answer in time            onError(domain, TimeoutException)
//   any other failure reading    onError(domain, Exception) of kind unknown,
//                                "Unknown Error"
//
// No other domain is asked: there is no fall-back to the organizational
// domain, and no CNAME is followed. An exception that leaves the handler is
// contained; a cancelled lookup ends the job without a report, and so does
// the end of the registry's resolver.
//
// Ownership: the job owns itself from start() until its one outcome; it does
// not own the handler. Thread safety: the context's loop thread only. Not
// copyable.

namespace Quillmere::Dns {

class DmarcRecords;

class DmarcJob final : public Internal::QueryJob<DmarcJob, DmarcRecords> {
public:
    // Starts the TXT query and returns its handle; null (no job left,
    // nothing reported) when the domain is null or the library refuses the
    // name. An exception of the context's query propagates. The job waits
    // enrolled in `registry` (none when null; registry.h).
    static DNS::Operation* start(DNS::Context& context, char const* domain, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                                 Internal::Registry* registry = nullptr);

private:
    friend QueryJob;

    explicit DmarcJob(Quillmere::Dns::Handler* handler);
    ~DmarcJob() override = default;

    // The policies under the domain asked.
    void resolved(DNS::Operation const* operation, DmarcRecords&& records);
    // The failure under the domain asked.
    template <typename Failure>
    void failed(DNS::Operation const* operation, Failure const& failure);
};

} // namespace Quillmere::Dns
