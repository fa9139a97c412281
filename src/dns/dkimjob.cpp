/*
 * Asks for the TXT records at the DKIM name and reports the outcome under the stored domain and
 * selector, not under the name in the question. start() creates the job and hands begin() the
 * callback that sends the query.
 */
#include "dns/dkimjob.h"

#include "dns/dkimrecord.h"
#include "dns/handler.h"
#include "dnslib/context.h"

#include <utility>

namespace Quillmere::Dns {

DkimJob::DkimJob(Quillmere::Dns::Handler* handler, char const* domain, char const* selector)
    : QueryJob(handler), _domain(domain), _selector(selector)
{
}

DNS::Operation* DkimJob::start(DNS::Context& context, char const* domain, char const* selector, DNS::Bits const& bits,
                               Quillmere::Dns::Handler* handler, Internal::Registry* registry)
{
    // Tested before the job exists, since its strings cannot be built from null.
    if (domain == nullptr || selector == nullptr) return nullptr;
    auto* job = new DkimJob(handler, domain, selector);
    return job->begin(registry, [&] {
        // Selector "mail" and domain "a.test" ask for "mail._domainkey.a.test".
        std::string name = job->_selector + "._domainkey." + job->_domain;
        return context.query(name.c_str(), ns_t_txt, bits, job);
    });
}

void DkimJob::resolved(DNS::Operation const*, DkimRecords&& records)
{
    handler().onResolved(_domain.c_str(), _selector.c_str(), std::move(records));
}

template <typename Failure>
void DkimJob::failed(DNS::Operation const*, Failure const& failure)
{
    handler().onError(_domain.c_str(), _selector.c_str(), failure);
}

} // namespace Quillmere::Dns
