/*
 * Asks for a service's TLSA records and passes the outcome on. start() builds the query name from
 * the job's own copies and hands the query to begin(); later resolved() or failed() reports under
 * the caller's host, port and protocol, not the joined query name.
 */
#include "dns/tlsajob.h"

#include "dns/handler.h"
#include "dns/tlsarecord.h"
#include "dnslib/context.h"

#include <utility>

namespace Quillmere::Dns {

TlsaJob::TlsaJob(Quillmere::Dns::Handler* handler, char const* host, uint16_t port, char const* protocol)
    : QueryJob(handler), _host(host), _port(port), _protocol(protocol)
{
}

DNS::Operation* TlsaJob::start(DNS::Context& context, char const* host, uint16_t port, char const* protocol,
                               DNS::Bits const& bits, Quillmere::Dns::Handler* handler, Internal::Registry* registry)
{
    // Tested before the job is made, as std::string must not be built from null.
    if (host == nullptr || protocol == nullptr) return nullptr;
    auto* job = new TlsaJob(handler, host, port, protocol);
    return job->begin(registry, [&] {
        // Appended piece by piece: GCC 12 takes "_" + std::to_string() for
        // an overlapping copy when it inlines it (-Wrestrict, a false alarm).
        std::string name(1, '_');
        // Port 443, "tcp" and "example.com" give "_443._tcp.example.com".
        name.append(std::to_string(port)).append("._").append(job->_protocol).append(1, '.').append(job->_host);
        return context.query(name.c_str(), ns_t_tlsa, bits, job);
    });
}

void TlsaJob::resolved(DNS::Operation const*, TlsaRecords&& records)
{
    handler().onResolved(_host.c_str(), _port, _protocol.c_str(), std::move(records));
}

template <typename Failure>
void TlsaJob::failed(DNS::Operation const*, Failure const& failure)
{
    handler().onError(_host.c_str(), _port, _protocol.c_str(), failure);
}

} // namespace Quillmere::Dns
