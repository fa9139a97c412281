/*
 * Reports a refused TLSA lookup from the loop, under the separate host, port and protocol rather
 * than the joined query name.
 */
#include "dns/tlsasyntaxerror.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/syntaxerror.h"

namespace Quillmere::Dns {

// Both texts are copied because report() runs after start() has returned; null becomes "" since
// std::string cannot be built from null.
TlsaSyntaxError::TlsaSyntaxError(Event::Loop* loop, char const* host, uint16_t port, char const* protocol,
                                 Quillmere::Dns::Handler* handler)
    : Refusal(loop), _host(host != nullptr ? host : ""), _port(port), _protocol(protocol != nullptr ? protocol : ""), _handler(handler)
{
}

void TlsaSyntaxError::start(Event::Loop* loop, char const* host, uint16_t port, char const* protocol, Quillmere::Dns::Handler* handler)
{
    new TlsaSyntaxError(loop, host, port, protocol, handler);
}

void TlsaSyntaxError::report()
{
    _handler->onError(_host.c_str(), _port, _protocol.c_str(), Exception(SyntaxError::text, Error::unknown));
}

} // namespace Quillmere::Dns
