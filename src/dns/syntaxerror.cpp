/*
 * Holds a refused name until the loop calls report(), which passes it to the handler.
 */
#include "dns/syntaxerror.h"

#include "dns/exception.h"
#include "dns/handler.h"

namespace Quillmere::Dns {

// The copy lets the caller's buffer go before the report runs.
SyntaxError::SyntaxError(Event::Loop* loop, char const* name, Quillmere::Dns::Handler* handler)
    : Refusal(loop), _name(name != nullptr ? name : ""), _handler(handler)
{
}

void SyntaxError::start(Event::Loop* loop, char const* name, Quillmere::Dns::Handler* handler) { new SyntaxError(loop, name, handler); }

void SyntaxError::report() { _handler->onError(_name.c_str(), Exception(text, Error::unknown)); }

} // namespace Quillmere::Dns
