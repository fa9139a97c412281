#include "dns/ipsjob.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/context.h"
#include "dnslib/operation.h"

#include <utility>

namespace Quillmere::Dns {

bool IpsJob::start(DNS::Context& context, char const* name, int version, DNS::Bits const& bits, bool partial,
                   Quillmere::Dns::Handler* handler, Internal::Registry* registry)
{
    auto* job = new IpsJob(handler, partial);
    job->enroll(registry);
    try {
        if (version != 6) job->_first = context.query(name, ns_t_a, bits, job);
        if (version != 4) {
            DNS::Operation* operation = context.query(name, ns_t_aaaa, bits, job);
            (job->_first == nullptr ? job->_first : job->_second) = operation;
        }
    } catch (...) {
        job->abandon();
        delete job;
        throw;
    }
    if (job->pending()) return true;
    delete job;
    return false;
}

bool IpsJob::release(DNS::Operation const* operation)
{
    if (operation == nullptr) return false;
    if (_first == operation) _first = nullptr;
    else if (_second == operation) _second = nullptr;
    else return false;
    return true;
}

void IpsJob::abandon()
{
    DNS::Operation* first = std::exchange(_first, nullptr);
    DNS::Operation* second = std::exchange(_second, nullptr);
    if (first != nullptr) first->cancel();
    if (second != nullptr) second->cancel();
}

void IpsJob::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    if (!release(operation)) return;
    try {
        _addresses.append(response);
    } catch (...) {
        // out of memory: what was read stays
    }
    if (pending()) return;
    leave();
    Internal::Asked asked(operation);
    if (_addresses.empty()) {
        Internal::notify([&] { _handler->onError(asked.name.c_str(), Exception("no matching ip addresses", Error::nodata)); });
    } else {
        Internal::notify([&] { _handler->onResolved(asked.name.c_str(), std::move(_addresses)); });
    }
    delete this;
}

void IpsJob::onFailure(DNS::Operation const* operation, int rcode)
{
    if (!release(operation)) return;
    if (pending()) {
        if (_partial) return; // the other outcome decides
        abandon();
    }
    leave();
    Internal::Asked asked(operation);
    if (_partial && !_addresses.empty()) {
        Internal::notify([&] { _handler->onResolved(asked.name.c_str(), std::move(_addresses)); });
    } else {
        Internal::notify([&] { _handler->onError(asked.name.c_str(), RcodeException(rcode)); });
    }
    delete this;
}

void IpsJob::onTimeout(DNS::Operation const* operation)
{
    if (!release(operation)) return;
    abandon();
    leave();
    Internal::Asked asked(operation);
    Internal::notify([&] { _handler->onError(asked.name.c_str(), TimeoutException()); });
    delete this;
}

void IpsJob::onCancelled(DNS::Operation const* operation)
{
    if (!release(operation)) return;
    abandon();
    delete this;
}

} // namespace Quillmere::Dns
