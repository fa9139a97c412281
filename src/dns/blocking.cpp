/*
 * Ends the private loop's run once an outcome arrives, then forwards it to the caller's handler,
 * if there is one.
 */
#include "dns/blocking.h"

#include "event/loop.h"

namespace Quillmere::Dns {

void Blocking::onReceived(DNS::Operation const* operation, DNS::Response const& response)
{
    _loop->stop(EVBREAK_ONE);
    _received = true;
    if (_handler != nullptr) _handler->onReceived(operation, response);
}

void Blocking::onTimeout(DNS::Operation const* operation)
{
    // _received stays false, so Context::query returns false after a time-out.
    _loop->stop(EVBREAK_ONE);
    if (_handler != nullptr) _handler->onTimeout(operation);
}

} // namespace Quillmere::Dns
