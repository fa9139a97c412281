/*
 * Supplies the default behaviour of the lookup callbacks: results are dropped, and a failure
 * passes from its specific exception type to the general one and from there to a kind and a text,
 * where it ends. The same chain is repeated for each form of lookup key. As every step is a
 * virtual call, an override at one tier also receives what the more specific tiers hand on.
 */
#include "dns/handler.h"

#include "dns/exception.h"
#include "dns/gaiexception.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"

namespace Quillmere::Dns {

// The parameter is only a reference, so an empty body moves nothing out and the list stays with
// the caller.
void Handler::onResolved(char const*, IpAddresses&&) {}
void Handler::onResolved(IpAddress const&, Hostname&&) {}
void Handler::onResolved(char const*, NsRecords&&) {}
void Handler::onResolved(char const*, MxRecords&&) {}
void Handler::onResolved(char const*, MxIpAddresses&&) {}
void Handler::onResolved(char const*, TxtRecords&&) {}
void Handler::onResolved(char const*, ARecords&&) {}
void Handler::onResolved(char const*, AaaaRecords&&) {}
void Handler::onResolved(char const*, CnameRecords&&) {}
void Handler::onResolved(char const*, uint16_t, char const*, TlsaRecords&&) {}
void Handler::onResolved(char const*, char const*, DkimRecords&&) {}
void Handler::onResolved(char const*, SoaRecords&&) {}
void Handler::onResolved(char const*, SpfRecords&&) {}
void Handler::onResolved(char const*, DmarcRecords&&) {}
void Handler::onResolved(char const*, CaaRecords&&) {}
void Handler::onResolved(SpfStatus&&) {}
void Handler::onResolved(char const*, char const*) {}

// End of the chain for name lookups: a failure that no override took disappears here.
void Handler::onError(char const*, Error, char const*) {}
// type() is virtual, so the kind chosen by the derived class survives the narrowing to Exception:
// a GaiException with EAI_AGAIN arrives as Error::unresponsive. The text belongs to the exception,
// so an override that keeps it longer must copy it.
void Handler::onError(char const* name, Exception const& exception) { onError(name, exception.type(), exception.what()); }
// The cast selects the Exception overload; without it the call would pick this same overload again
// and recurse without end.
void Handler::onError(char const* name, GaiException const& exception) { onError(name, static_cast<Exception const&>(exception)); }
void Handler::onError(char const* name, RcodeException const& exception) { onError(name, static_cast<Exception const&>(exception)); }
void Handler::onError(char const* name, TimeoutException const& exception) { onError(name, static_cast<Exception const&>(exception)); }

void Handler::onError(char const*, char const*, Error, char const*) {}
void Handler::onError(char const* domain, char const* selector, Exception const& exception)
{
    onError(domain, selector, exception.type(), exception.what());
}
void Handler::onError(char const* domain, char const* selector, GaiException const& exception)
{
    onError(domain, selector, static_cast<Exception const&>(exception));
}
void Handler::onError(char const* domain, char const* selector, RcodeException const& exception)
{
    onError(domain, selector, static_cast<Exception const&>(exception));
}
void Handler::onError(char const* domain, char const* selector, TimeoutException const& exception)
{
    onError(domain, selector, static_cast<Exception const&>(exception));
}

void Handler::onError(IpAddress const&, Error, char const*) {}
void Handler::onError(IpAddress const& address, Exception const& exception) { onError(address, exception.type(), exception.what()); }
void Handler::onError(IpAddress const& address, GaiException const& exception) { onError(address, static_cast<Exception const&>(exception)); }
// Forwards within the address overloads, so an override for names does not see this failure.
void Handler::onError(IpAddress const& address, RcodeException const& exception)
{
    onError(address, static_cast<Exception const&>(exception));
}
void Handler::onError(IpAddress const& address, TimeoutException const& exception)
{
    onError(address, static_cast<Exception const&>(exception));
}

void Handler::onError(char const*, uint16_t, char const*, Error, char const*) {}
void Handler::onError(char const* host, uint16_t port, char const* protocol, Exception const& exception)
{
    onError(host, port, protocol, exception.type(), exception.what());
}
void Handler::onError(char const* host, uint16_t port, char const* protocol, GaiException const& exception)
{
    onError(host, port, protocol, static_cast<Exception const&>(exception));
}
// An override replaces this forwarding; one that wants the general handling as well has to make
// the same cast call itself.
void Handler::onError(char const* host, uint16_t port, char const* protocol, RcodeException const& exception)
{
    onError(host, port, protocol, static_cast<Exception const&>(exception));
}
void Handler::onError(char const* host, uint16_t port, char const* protocol, TimeoutException const& exception)
{
    onError(host, port, protocol, static_cast<Exception const&>(exception));
}

} // namespace Quillmere::Dns
