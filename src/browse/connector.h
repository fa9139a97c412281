#pragma once

#include "browse/base.h"
#include "browse/ipaddresses.h"

// Connector turns connect requests of the download client into connections
// (Base): it checks each target against the deny and allow lists, and
// reports every refusal or failure to start from the loop (Failure), never
// from inside connect.
//
// The lists: a target is refused ("IP blacklisted") when an entry of the
// deny list covers it and no entry of the allow list does; the allow list
// is consulted only after a deny match, so an empty deny list allows every
// target. The address checked is the one connected to, at every connect
// (each address a host has, each redirect); with a proxy it is the target
// the proxy is asked to reach. An IPv6 address that carries an IPv4 address
// by the NAT64 well-known prefix (64:ff9b::/96) is also checked as that IPv4
// address (an IPv4-mapped one already is one, see DNS::Ip), so that a
// denied IPv4 network cannot be reached through its IPv6 spelling.
//
// Before the lists: an unspecified address (0.0.0.0, ::, and so also
// ::ffff:0.0.0.0 and 64:ff9b::0.0.0.0) is refused the same way whatever the
// lists say, empty lists included. Linux takes a connect to it as a connect
// to the local machine, so a document or a redirect that names it would
// reach the daemon's own host past any deny list that forgot it.
//
// Ownership: see Base. Thread safety: the loop's thread only. Not copyable.

namespace Quillmere::Browse {

class Handler;
class Operation;
class Proxy;
class Url;

class Connector : public Base {
public:
    // An empty deny list and an empty allow list.
    Connector(Event::Loop* loop, DNS::Ip const& local);
    ~Connector() override;

    // A connection to `ip` and `port` for `hostname` (which must outlive the
    // request and its connection), a waiting request, or a Failure that
    // reports "IP blacklisted" or the connection's "failed to connect" (with
    // the system's reason as its cause) from the loop. Never null; never
    // throws for these.
    Operation* connect(Dns::Hostname const& hostname, DNS::Ip const& ip, unsigned short port, bool https,
                       Handler* handler);

    // The same for the host and effective port of a "http://" or
    // "https://" URL (case ignored; the URL must outlive the request); any
    // other scheme gives a Failure "protocol not supported".
    Operation* connect(Url const& url, DNS::Ip const& ip, Handler* handler);

    // Installs a proxy for connections made from now on (its host is
    // looked up at once, blocking). False, with the proxy in place before
    // kept, when that fails.
    virtual bool proxy(Proxy const& proxy);

    // The same through a pointer. REQUIRES: proxy is not null.
    bool proxy(Proxy const* proxy) { return this->proxy(*proxy); }

    // Whether a connection to `ip` and `port` may be made: never to an
    // unspecified address, otherwise as the lists say.
    bool allowed(DNS::Ip const& ip, unsigned short port) const;

    // Whether `ip` is an unspecified address (every byte zero), also in its
    // NAT64 spelling.
    static bool unspecified(DNS::Ip const& ip);

    IpAddresses& blacklist() { return _blacklist; }
    IpAddresses& whitelist() { return _whitelist; }
    IpAddresses const& blacklist() const { return _blacklist; }
    IpAddresses const& whitelist() const { return _whitelist; }

private:
    IpAddresses _blacklist;
    IpAddresses _whitelist;
};

} // namespace Quillmere::Browse
