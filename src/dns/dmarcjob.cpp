/*
 * Asks for the TXT records at the prefixed domain and reports under the domain recovered from the
 * question. The job stores no domain of its own, so both resolved() and failed() get it from the
 * operation through domainOf().
 */
#include "dns/dmarcjob.h"

#include "dns/dmarcrecord.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dnslib/context.h"

#include <string>
#include <strings.h>
#include <utility>

namespace Quillmere::Dns {

namespace {

constexpr char prefix[] = "_dmarc.";
// sizeof also counts the closing null byte, so this is 8 - 1 = 7.
constexpr size_t prefixLength = sizeof prefix - 1;

// The domain of the question: the name after "_dmarc.".
std::string domainOf(DNS::Operation const* operation)
{
    Internal::Asked asked(operation);
    // Letter case is ignored, so "_DMARC.a.test" also yields "a.test"; a name that lacks the
    // prefix, or has nothing after it, is returned whole.
    if (asked.name.size() > prefixLength && strncasecmp(asked.name.c_str(), prefix, prefixLength) == 0) {
        return asked.name.substr(prefixLength);
    }
    return asked.name;
}

} // namespace

DmarcJob::DmarcJob(Quillmere::Dns::Handler* handler) : QueryJob(handler) {}

DNS::Operation* DmarcJob::start(DNS::Context& context, char const* domain, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                                Internal::Registry* registry)
{
    if (domain == nullptr) return nullptr;
    auto* job = new DmarcJob(handler);
    return job->begin(registry, [&] {
        std::string name = std::string(prefix) + domain;
        return context.query(name.c_str(), ns_t_txt, bits, job);
    });
}

void DmarcJob::resolved(DNS::Operation const* operation, DmarcRecords&& records)
{
    // The temporary string lives only until onResolved returns, so a handler that keeps the domain
    // must copy it.
    handler().onResolved(domainOf(operation).c_str(), std::move(records));
}

template <typename Failure>
void DmarcJob::failed(DNS::Operation const* operation, Failure const& failure)
{
    handler().onError(domainOf(operation).c_str(), failure);
}

} // namespace Quillmere::Dns
