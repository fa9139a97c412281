#pragma once

#include "dns/queryjob.h"

#include <string>

// DkimJob finishes the lookup of a DKIM public key (TXT at selector +
// "._domainkey." + domain) for a user's Handler, then deletes itself. It
// reports under the domain and selector the caller gave, so a selector that
// holds dots comes back whole. Exactly one of:
//
//   readable DKIM key records    onResolved(domain, selector, DkimRecords&&)
//                                (other TXT records are left out)
//   none                         onError(domain, selector, Exception) of kind
//                                nodata, "No records of this type"
//   a response code              onError(domain, selector, RcodeException)
//   no answer in time            onError(domain, selector, TimeoutException)
//   any other failure reading    onError(domain, selector, Exception) of kind
//                                unknown, "Unknown Error"
//
// An exception that leaves the handler is contained; a cancelled lookup ends
// the job without a report, and so does the end of the registry's resolver.
// No other name is asked and no CNAME is followed.
//
// Ownership: the job owns itself from start() until its one outcome and
// keeps its own copies of domain and selector; it does not own the handler.
// Thread safety: the context's loop thread only. Not copyable.

namespace Quillmere::Dns {

class DkimRecords;

class DkimJob final : public Internal::QueryJob<DkimJob, DkimRecords> {
public:
    // Starts the TXT query and returns its handle; null (no job left,
    // nothing reported) when domain or selector is null or the library
    // refuses the name. An exception of the context's query propagates.
    // The job waits enrolled in `registry` (none when null; registry.h).
    static DNS::Operation* start(DNS::Context& context, char const* domain, char const* selector, DNS::Bits const& bits,
                                 Quillmere::Dns::Handler* handler, Internal::Registry* registry = nullptr);

private:
    friend QueryJob;

    DkimJob(Quillmere::Dns::Handler* handler, char const* domain, char const* selector);
    ~DkimJob() override = default;

    // The keys under the caller's domain and selector.
    void resolved(DNS::Operation const* operation, DkimRecords&& records);
    // The failure under the caller's domain and selector.
    template <typename Failure>
    void failed(DNS::Operation const* operation, Failure const& failure);

    std::string _domain;
    std::string _selector;
};

} // namespace Quillmere::Dns
