#include "dns/resolver.h"

#include "event/loop.h"

namespace Quillmere::Dns {

// The DNS::Context base (and with it the engine) goes before the LibEv base
// that the engine still uses to remove its watchers.
Resolver::Resolver(Event::Loop* loop, bool system)
    : DNS::LibEv(loop->loop(), true), DNS::Context(static_cast<DNS::LibEv*>(this), system), _eventloop(loop)
{
}

Resolver::~Resolver() = default;

} // namespace Quillmere::Dns
