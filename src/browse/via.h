#pragma once

#include "browse/proxy.h"
#include "dnslib/ip.h"

// Via is the proxy that every connection of a download client goes to, with
// the one address those connections are made to. The address is looked up
// once, when the Via is made; DynamicVia keeps it fresh on a timer.
//
// Connections read the address when they start connecting; one made later
// uses the address of that moment, one already made keeps its own.
//
// Ownership: the client owns its Via. Thread safety: the address is read on
// the client's loop thread and, for a DynamicVia, changed there too.
// Not copyable (a DynamicVia is registered with its loop and resolver).

namespace Quillmere::Browse {

class Via : public Proxy {
public:
    // Copies the proxy and looks its host up at once, blocking the calling
    // thread (a private loop with the system's resolver configuration): the
    // address becomes the first IPv4 address found, else the first IPv6
    // address. Throws std::runtime_error "no ips associated with hostname"
    // when there is none, and the errors of the lookup as they come
    // (Quillmere::Dns::Exception, the host name's IdnException).
    explicit Via(Proxy const& proxy);

    Via(Via const&) = delete;
    Via& operator=(Via const&) = delete;
    ~Via() override = default;

    // The address connections are made to (with port()).
    DNS::Ip const& address() const { return _address; }

protected:
    DNS::Ip _address;
};

} // namespace Quillmere::Browse
