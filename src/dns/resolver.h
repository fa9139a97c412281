#pragma once

#include "dns/registry.h"
#include "dnslib/context.h"
#include "dnslib/libev.h"

#include <cstdint>

// The program's asynchronous DNS front end on an event loop.
//
// A Resolver is a DNS::Context whose loop interface runs over the caller's
// Quillmere::Event::Loop, so any code that takes a DNS::Context& can start
// lookups on it (the download client does). Its watchers keep the loop
// running while lookups are in flight.
//
// Its typed lookups turn answers into typed results for a
// Quillmere::Dns::Handler (handler.h): each starts a one-shot job that
// reports exactly once, from the loop and never from inside the call that
// started it, and then ends itself. None returns a handle: a typed lookup
// cannot be cancelled, and its handler must stay valid until the report.
// Exceptions: what the library's query throws (a name that the hosts table
// answers and that fails to build) and memory exhaustion propagate from the
// call, and then no report follows. Two exceptions to "exactly once":
// spfcheck() with a sender without "@" reports nothing (it returns false),
// and a handler whose callback throws hears nothing more (the failure goes
// to the process's failure hook).
//
// A name that the library refuses (one that cannot be encoded) is reported
// from the loop's next idle turn as onError of the lookup's key with an
// Exception of kind unknown, "invalid domain name" (a reverse lookup of an
// address of no version: "invalid ip address").
//
// Destroying the Resolver ends every lookup in flight without a callback;
// the jobs of its typed lookups, MX address lookups and SPF checks among
// them, are freed then. Reports already scheduled for an idle turn
// (address literals, refused names, an spfstatus without "@") still come.
// No copy of its DNS::Context may outlive it. The loop must outlive the
// Resolver. Single-threaded: the loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns {

class Handler;
class IpAddress;

class Resolver : private DNS::LibEv, public DNS::Context {
public:
    // With `system` the configuration is read from /etc/resolv.conf and
    // /etc/hosts (their errors propagate), else the built-in one is used.
    Resolver(Event::Loop* loop, bool system);
    Resolver(Resolver const&) = delete;
    Resolver& operator=(Resolver const&) = delete;
    // Frees the jobs still waiting, without reports, then ends the engine.
    ~Resolver() override;

    // The loop the Resolver runs on.
    Event::Loop* loop() const { return _eventloop; }

    // Whether address lookups report partial results (false).
    bool partial() const { return _partial; }

    // Records of one type for a name, reported as onResolved(name, List&&)
    // under the name asked (after any search-list expansion), or onError(name,
    // ...). MX records come sorted by preference; spfrecords keeps the TXT
    // records that are SPF policies.
    void arecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void aaaarecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void nsrecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void mxrecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void txtrecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void spfrecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void soarecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void cnamerecords(char const* name, DNS::Bits const& bits, Handler* handler);
    void caarecords(char const* name, DNS::Bits const& bits, Handler* handler);

    // The DMARC policy of a domain (TXT of "_dmarc." + domain), reported
    // under the domain.
    void dmarcrecords(char const* domain, DNS::Bits const& bits, Handler* handler);

    // A DKIM key (TXT of selector + "._domainkey." + domain), reported under
    // the domain and the selector.
    void dkimrecords(char const* domain, char const* selector, DNS::Bits const& bits, Handler* handler);

    // The DANE records of a service (TLSA of "_" + port + "._" + protocol +
    // "." + host), reported under host, port and protocol.
    void tlsarecords(char const* host, uint16_t port, char const* protocol, DNS::Bits const& bits, Handler* handler);

    // The host name of an address (hosts table first, else PTR), reported
    // under the address.
    void hostname(IpAddress const& address, DNS::Bits const& bits, Handler* handler);

    // The addresses of a name: an address literal is answered without a
    // query (iplookup); else A unless version is 6, then AAAA unless
    // version is 4, merged.
    void ips(char const* name, int version, DNS::Bits const& bits, Handler* handler);

    // True when `name` is an IPv4 or IPv6 literal: onResolved(name,
    // IpAddresses&&) with that one address (TTL 3600) follows from the next
    // idle turn, whatever the version. False, with nothing reported,
    // otherwise.
    bool iplookup(char const* name, int version, Handler* handler);

    // The addresses of a mail domain's exchangers, lowest preference first
    // (the domain's own A records when it has no MX records).
    void mxips(char const* name, DNS::Bits const& bits, Handler* handler);

    // Checks the SPF policy of the sender's domain for the client `ip`:
    // `host` is the checking host (macro letter r), `helo` the client's HELO
    // name (h), `sender` the envelope sender (s); an empty or null sender
    // is "postmaster@" + helo. Reports onResolved(domain, result) with one
    // of the texts of spfresult.h. False, with nothing reported, when the
    // sender has no "@". Throws std::invalid_argument for a null host.
    bool spfcheck(char const* host, DNS::Ip const& ip, char const* helo, char const* sender, Handler* handler);

    // The same check reported as onResolved(SpfStatus&&), which keeps the
    // helo and sender as passed; a sender without "@" gives the result none
    // from the next idle turn. Throws std::invalid_argument for a null host.
    void spfstatus(char const* host, IpAddress const& ip, char const* helo, char const* sender, Handler* handler);

private:
    Event::Loop* _eventloop;
    bool _partial = false;
    // The jobs waiting for the engine; destroyed before the engine goes.
    Internal::Registry _jobs;
};

} // namespace Quillmere::Dns
