#include "dns/dkimjob.h"

#include "dns/dkimrecord.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/context.h"

#include <utility>

namespace Quillmere::Dns {

DNS::Operation* DkimJob::start(DNS::Context& context, char const* domain, char const* selector, DNS::Bits const& bits,
                               Quillmere::Dns::Handler* handler, Internal::Registry* registry)
{
    if (domain == nullptr || selector == nullptr) return nullptr;
    auto* job = new DkimJob(handler, domain, selector);
    job->enroll(registry);
    DNS::Operation* operation;
    try {
        std::string name = job->_selector + "._domainkey." + job->_domain;
        operation = context.query(name.c_str(), ns_t_txt, bits, job);
    } catch (...) {
        delete job;
        throw;
    }
    if (operation == nullptr) delete job;
    return operation;
}

void DkimJob::onResolved(DNS::Operation const*, DNS::Response const& response)
{
    leave();
    char const* domain = _domain.c_str();
    char const* selector = _selector.c_str();
    Internal::deliver<DkimRecords>(
        response, [&](DkimRecords&& records) { _handler->onResolved(domain, selector, std::move(records)); },
        [&](Exception const& error) { _handler->onError(domain, selector, error); });
    delete this;
}

void DkimJob::onFailure(DNS::Operation const*, int rcode)
{
    leave();
    Internal::notify([&] { _handler->onError(_domain.c_str(), _selector.c_str(), RcodeException(rcode)); });
    delete this;
}

void DkimJob::onTimeout(DNS::Operation const*)
{
    leave();
    Internal::notify([&] { _handler->onError(_domain.c_str(), _selector.c_str(), TimeoutException()); });
    delete this;
}

void DkimJob::onCancelled(DNS::Operation const*)
{
    delete this;
}

} // namespace Quillmere::Dns
