#pragma once

#include "dns/queryjob.h"

#include <arpa/nameser.h>

// Job<T> finishes one lookup of a record type for a user's Handler: it reads
// the answer into the record list T, reports the list or the failure under
// the name that was asked, and deletes itself.
//
// The name reported is the question of the lookup's current query, so a
// name that the search list extended is reported extended. What a handler
// hears, exactly once per lookup:
//
//   answer with records of the type    onResolved(name, T&&) (MX sorted by
//                                      ascending preference)
//   answer without them (no data, a    onError(name, Exception) of kind
//   lone CNAME)                        nodata, "No records of this type"
//   a response code, a truncated       onError(name, RcodeException)
//   answer (as code 2)
//   no answer in time                  onError(name, TimeoutException)
//   anything else failing while the    onError(name, Exception) of kind
//   list is read                       unknown, "Unknown Error"
//
// An exception that leaves the handler's own callback is contained: the job
// reports nothing more and still ends. A cancelled lookup (Operation::cancel)
// ends the job without a report, and so does the end of the registry's
// resolver while the job waits (the lifetime of every job, lookupjob.h; the
// outcomes of one query, queryjob.h).
//
// Ownership: the job owns itself from start() until its one outcome; it does
// not own the handler, which must stay valid until then. Thread safety: the
// context's loop thread only. Not copyable.
//
// T is one of ARecords, AaaaRecords, NsRecords, MxRecords, TxtRecords,
// SpfRecords, SoaRecords, CnameRecords and CaaRecords.

namespace Quillmere::Dns {

template <typename T>
class Job final : public Internal::QueryJob<Job<T>, T> {
public:
    // Starts a lookup of `name` for T's record type on the context and
    // returns its handle (valid until the handler has heard the outcome).
    // Null when the library refuses the name: then no job is left and the
    // handler hears nothing. An exception of the context's query propagates,
    // also with no job left. The job waits enrolled in `registry` (none when
    // null; see registry.h).
    static DNS::Operation* start(DNS::Context& context, char const* name, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                                 Internal::Registry* registry = nullptr);

private:
    friend Internal::QueryJob<Job, T>;

    explicit Job(Quillmere::Dns::Handler* handler) : Internal::QueryJob<Job, T>(handler) {}
    ~Job() override = default;

    // The list under the name asked (MX sorted first).
    void resolved(DNS::Operation const* operation, T&& list);
    // The failure under the name asked.
    template <typename Failure>
    void failed(DNS::Operation const* operation, Failure const& failure);
};

class AaaaRecords;
class ARecords;
class CaaRecords;
class CnameRecords;
class MxRecords;
class NsRecords;
class SoaRecords;
class SpfRecords;
class TxtRecords;

extern template class Job<ARecords>;
extern template class Job<AaaaRecords>;
extern template class Job<NsRecords>;
extern template class Job<MxRecords>;
extern template class Job<TxtRecords>;
extern template class Job<SpfRecords>;
extern template class Job<SoaRecords>;
extern template class Job<CnameRecords>;
extern template class Job<CaaRecords>;

} // namespace Quillmere::Dns
