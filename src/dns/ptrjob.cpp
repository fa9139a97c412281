/*
 * Starts a reverse lookup and turns its outcome into one handler call under the address stored at
 * the start. The first PTR target must convert to a host name; otherwise an error is told instead.
 */
#include "dns/ptrjob.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/hostname.h"
#include "dns/ptrrecord.h"
#include "dnslib/context.h"

#include <utility>

namespace Quillmere::Dns {

PtrJob::PtrJob(Quillmere::Dns::Handler* handler, DNS::Ip const& address) : QueryJob(handler), _address(address) {}

DNS::Operation* PtrJob::start(DNS::Context& context, DNS::Ip const& address, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                              Internal::Registry* registry)
{
    auto* job = new PtrJob(handler, address);
    return job->begin(registry, [&] { return context.query(address, bits, job); });
}

void PtrJob::resolved(DNS::Operation const*, PtrRecords&& records)
{
    Hostname hostname;
    try {
        hostname = Hostname(records[0].target(), false);
    } catch (Exception const& error) {
        // Told with the standard text of its kind.
        handler().onError(_address, Exception(error.type()));
        return;
    } catch (...) {
        handler().onError(_address, Exception(Error::unknown));
        return;
    }
    // Called outside the try block, so an exception from the handler is not taken for a failed
    // conversion and told a second time.
    handler().onResolved(_address, std::move(hostname));
}

template <typename Failure>
void PtrJob::failed(DNS::Operation const*, Failure const& failure)
{
    handler().onError(_address, failure);
}

} // namespace Quillmere::Dns
