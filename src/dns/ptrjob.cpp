#include "dns/ptrjob.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/hostname.h"
#include "dns/jobsupport.h"
#include "dns/ptrrecord.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/context.h"

#include <utility>

namespace Quillmere::Dns {

DNS::Operation* PtrJob::start(DNS::Context& context, DNS::Ip const& address, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                              Internal::Registry* registry)
{
    auto* job = new PtrJob(handler, address);
    job->enroll(registry);
    DNS::Operation* operation;
    try {
        operation = context.query(address, bits, job);
    } catch (...) {
        delete job;
        throw;
    }
    if (operation == nullptr) delete job;
    return operation;
}

void PtrJob::onResolved(DNS::Operation const*, DNS::Response const& response)
{
    leave();
    // Failures are reported with the standard text of their kind.
    Internal::deliver<PtrRecords>(
        response,
        [&](PtrRecords&& records) {
            Hostname hostname;
            try {
                hostname = Hostname(records[0].target(), false);
            } catch (Exception const& error) {
                _handler->onError(_address, Exception(error.type()));
                return;
            } catch (...) {
                _handler->onError(_address, Exception(Error::unknown));
                return;
            }
            _handler->onResolved(_address, std::move(hostname));
        },
        [&](Exception const& error) { _handler->onError(_address, Exception(error.type())); });
    delete this;
}

void PtrJob::onFailure(DNS::Operation const*, int rcode)
{
    leave();
    Internal::notify([&] { _handler->onError(_address, RcodeException(rcode)); });
    delete this;
}

void PtrJob::onTimeout(DNS::Operation const*)
{
    leave();
    Internal::notify([&] { _handler->onError(_address, TimeoutException()); });
    delete this;
}

void PtrJob::onCancelled(DNS::Operation const*)
{
    delete this;
}

} // namespace Quillmere::Dns
