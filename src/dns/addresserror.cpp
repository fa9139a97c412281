/*
 * Turns a refused reverse lookup into one later onError call that carries the stored address.
 */
#include "dns/addresserror.h"

#include "dns/exception.h"
#include "dns/handler.h"

namespace Quillmere::Dns {

AddressError::AddressError(Event::Loop* loop, IpAddress const& address, Quillmere::Dns::Handler* handler)
    : Refusal(loop), _address(address), _handler(handler)
{
}

void AddressError::start(Event::Loop* loop, IpAddress const& address, Quillmere::Dns::Handler* handler)
{
    // The pointer is not kept, because the object deletes itself after its report.
    new AddressError(loop, address, handler);
}

void AddressError::report() { _handler->onError(_address, Exception(text, Error::unknown)); }

} // namespace Quillmere::Dns
