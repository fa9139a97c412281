/*
 * Sends one query for a record type and passes the outcome to the handler under the name read back
 * from the operation. start() creates the job and lets begin() enroll it and send the query;
 * resolved() and failed() then deliver the list or the failure.
 */
#include "dns/job.h"

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/txtrecord.h"
#include "dnslib/context.h"

#include <type_traits>
#include <utility>

namespace Quillmere::Dns {

template <typename T>
DNS::Operation* Job<T>::start(DNS::Context& context, char const* name, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                              Internal::Registry* registry)
{
    auto* job = new Job(handler);
    return job->begin(registry, [&] { return context.query(name, static_cast<ns_type>(T::type), bits, job); });
}

template <typename T>
void Job<T>::resolved(DNS::Operation const* operation, T&& list)
{
    // Decided at compile time, so the other list types need no sort() member.
    if constexpr (std::is_same_v<T, MxRecords>) list.sort();
    this->handler().onResolved(Internal::Asked(operation).name.c_str(), std::move(list));
}

template <typename T>
template <typename Failure>
void Job<T>::failed(DNS::Operation const* operation, Failure const& failure)
{
    this->handler().onError(Internal::Asked(operation).name.c_str(), failure);
}

// The member templates are defined in this source file, so each list type needs an instantiation
// here to match its extern declaration in the header; a type without one would fail to link.
template class Job<ARecords>;
template class Job<AaaaRecords>;
template class Job<NsRecords>;
template class Job<MxRecords>;
template class Job<TxtRecords>;
template class Job<SpfRecords>;
template class Job<SoaRecords>;
template class Job<CnameRecords>;
template class Job<CaaRecords>;

} // namespace Quillmere::Dns
