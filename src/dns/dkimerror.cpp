/*
 * Delivers the refusal of a DKIM lookup as one later onError call under the domain and selector
 * that were given.
 */
#include "dns/dkimerror.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/syntaxerror.h"

namespace Quillmere::Dns {

// Null becomes "" here, since a std::string must not be built from a null pointer.
DkimError::DkimError(Event::Loop* loop, char const* domain, char const* selector, Quillmere::Dns::Handler* handler)
    : Refusal(loop), _domain(domain != nullptr ? domain : ""), _selector(selector != nullptr ? selector : ""), _handler(handler)
{
}

void DkimError::start(Event::Loop* loop, char const* domain, char const* selector, Quillmere::Dns::Handler* handler)
{
    new DkimError(loop, domain, selector, handler);
}

void DkimError::report() { _handler->onError(_domain.c_str(), _selector.c_str(), Exception(SyntaxError::text, Error::unknown)); }

} // namespace Quillmere::Dns
