#include "dns/tlsajob.h"

#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dns/tlsarecord.h"
#include "dnslib/context.h"

#include <utility>

namespace Quillmere::Dns {

DNS::Operation* TlsaJob::start(DNS::Context& context, char const* host, uint16_t port, char const* protocol,
                               DNS::Bits const& bits, Quillmere::Dns::Handler* handler, Internal::Registry* registry)
{
    if (host == nullptr || protocol == nullptr) return nullptr;
    auto* job = new TlsaJob(handler, host, port, protocol);
    job->enroll(registry);
    DNS::Operation* operation;
    try {
        std::string name = "_" + std::to_string(port) + "._" + job->_protocol + "." + job->_host;
        operation = context.query(name.c_str(), ns_t_tlsa, bits, job);
    } catch (...) {
        delete job;
        throw;
    }
    if (operation == nullptr) delete job;
    return operation;
}

void TlsaJob::onResolved(DNS::Operation const*, DNS::Response const& response)
{
    leave();
    char const* host = _host.c_str();
    char const* protocol = _protocol.c_str();
    Internal::deliver<TlsaRecords>(
        response, [&](TlsaRecords&& records) { _handler->onResolved(host, _port, protocol, std::move(records)); },
        [&](Exception const& error) { _handler->onError(host, _port, protocol, error); });
    delete this;
}

void TlsaJob::onFailure(DNS::Operation const*, int rcode)
{
    leave();
    Internal::notify([&] { _handler->onError(_host.c_str(), _port, _protocol.c_str(), RcodeException(rcode)); });
    delete this;
}

void TlsaJob::onTimeout(DNS::Operation const*)
{
    leave();
    Internal::notify([&] { _handler->onError(_host.c_str(), _port, _protocol.c_str(), TimeoutException()); });
    delete this;
}

void TlsaJob::onCancelled(DNS::Operation const*)
{
    delete this;
}

} // namespace Quillmere::Dns
