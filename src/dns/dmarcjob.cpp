#include "dns/dmarcjob.h"

#include "dns/dmarcrecord.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/context.h"

#include <string>
#include <strings.h>
#include <utility>

namespace Quillmere::Dns {

namespace {

constexpr char prefix[] = "_dmarc.";
constexpr size_t prefixLength = sizeof prefix - 1;

// The domain of the question: the name after "_dmarc.".
std::string domainOf(DNS::Operation const* operation)
{
    Internal::Asked asked(operation);
    if (asked.name.size() > prefixLength && strncasecmp(asked.name.c_str(), prefix, prefixLength) == 0) {
        return asked.name.substr(prefixLength);
    }
    return asked.name;
}

} // namespace

DNS::Operation* DmarcJob::start(DNS::Context& context, char const* domain, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                                Internal::Registry* registry)
{
    if (domain == nullptr) return nullptr;
    auto* job = new DmarcJob(handler);
    job->enroll(registry);
    DNS::Operation* operation;
    try {
        std::string name = std::string(prefix) + domain;
        operation = context.query(name.c_str(), ns_t_txt, bits, job);
    } catch (...) {
        delete job;
        throw;
    }
    if (operation == nullptr) delete job;
    return operation;
}

void DmarcJob::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    leave();
    std::string domain = domainOf(operation);
    Internal::deliver<DmarcRecords>(
        response, [&](DmarcRecords&& records) { _handler->onResolved(domain.c_str(), std::move(records)); },
        [&](Exception const& error) { _handler->onError(domain.c_str(), error); });
    delete this;
}

void DmarcJob::onFailure(DNS::Operation const* operation, int rcode)
{
    leave();
    std::string domain = domainOf(operation);
    Internal::notify([&] { _handler->onError(domain.c_str(), RcodeException(rcode)); });
    delete this;
}

void DmarcJob::onTimeout(DNS::Operation const* operation)
{
    leave();
    std::string domain = domainOf(operation);
    Internal::notify([&] { _handler->onError(domain.c_str(), TimeoutException()); });
    delete this;
}

void DmarcJob::onCancelled(DNS::Operation const*)
{
    delete this;
}

} // namespace Quillmere::Dns
