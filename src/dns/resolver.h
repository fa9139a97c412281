#pragma once

#include "dnslib/context.h"
#include "dnslib/libev.h"

// The program's asynchronous DNS front end on an event loop.
//
// A Resolver is a DNS::Context whose loop interface runs over the caller's
// Quillmere::Event::Loop, so any code that takes a DNS::Context& can start
// lookups on it (the download client does). Its watchers keep the loop
// running while lookups are in flight.
//
// Destroying the Resolver ends every lookup in flight without a callback.
// No copy of its DNS::Context may outlive it. The loop must outlive the
// Resolver. Single-threaded: the loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns {

class Resolver : private DNS::LibEv, public DNS::Context {
public:
    // With `system` the configuration is read from /etc/resolv.conf and
    // /etc/hosts (their errors propagate), else the built-in one is used.
    Resolver(Event::Loop* loop, bool system);
    Resolver(Resolver const&) = delete;
    Resolver& operator=(Resolver const&) = delete;
    ~Resolver() override;

    // The loop the Resolver runs on.
    Event::Loop* loop() const { return _eventloop; }

    // Whether address lookups report partial results (false).
    bool partial() const { return _partial; }

private:
    Event::Loop* _eventloop;
    bool _partial = false;
};

} // namespace Quillmere::Dns
