#pragma once

#include "dns/error.h"

#include <cstdint>

// Quillmere::Dns::Handler (not the resolver library's DNS::Handler), the
// receiver of the typed lookups of the resolver: one onResolved overload per
// kind of result, and per kind of lookup key (a name; a domain and a
// selector; an address; a host, a port and a protocol) onError in three
// tiers. The specific tier (GaiException, RcodeException, TimeoutException)
// hands the same object to the Exception tier by default, and that one calls
// the Error tier with the exception's type() and what(); the Error tier and
// every onResolved do nothing. A user overrides only what it needs; since
// overriding one overload hides the others of that name, a derived class that
// overrides some of them says `using Quillmere::Dns::Handler::onError;` (or
// onResolved) to keep the rest callable on it.
//
// Each lookup reports to its handler exactly once, from the event loop and
// never from inside the call that started it. Result lists arrive as rvalues:
// the handler may move them away; what is left is destroyed after the call.
// An exception that leaves a callback is contained by the job that called
// it: it goes to the process's failure hook (event/failure.h), the job still
// ends, and nothing more is reported for that lookup.
//
// Ownership: the handler belongs to its user; no job or resolver ever
// deletes one. It must stay valid until every lookup it was passed to has
// reported. Thread safety: called on the thread of the resolver's loop only.

namespace Quillmere::Dns {

class AaaaRecords;
class ARecords;
class CaaRecords;
class CnameRecords;
class DkimRecords;
class DmarcRecords;
class Exception;
class GaiException;
class Hostname;
class IpAddress;
class IpAddresses;
class MxIpAddresses;
class MxRecords;
class NsRecords;
class RcodeException;
class SoaRecords;
class SpfRecords;
class SpfStatus;
class TimeoutException;
class TlsaRecords;
class TxtRecords;

class Handler {
public:
    // Addresses of a name.
    virtual void onResolved(char const* name, IpAddresses&& addresses);
    // The host name of an address (reverse lookup).
    virtual void onResolved(IpAddress const& address, Hostname&& hostname);
    virtual void onResolved(char const* name, NsRecords&& records);
    virtual void onResolved(char const* name, MxRecords&& records);
    // The mail exchangers' addresses of a domain, lowest preference first.
    virtual void onResolved(char const* name, MxIpAddresses&& addresses);
    virtual void onResolved(char const* name, TxtRecords&& records);
    virtual void onResolved(char const* name, ARecords&& records);
    virtual void onResolved(char const* name, AaaaRecords&& records);
    virtual void onResolved(char const* name, CnameRecords&& records);
    virtual void onResolved(char const* host, uint16_t port, char const* protocol, TlsaRecords&& records);
    virtual void onResolved(char const* domain, char const* selector, DkimRecords&& records);
    virtual void onResolved(char const* name, SoaRecords&& records);
    virtual void onResolved(char const* name, SpfRecords&& records);
    virtual void onResolved(char const* name, DmarcRecords&& records);
    virtual void onResolved(char const* name, CaaRecords&& records);
    // The outcome of an SPF check, with the HELO name and sender it used.
    virtual void onResolved(SpfStatus&& status);
    // The result text of an SPF check of a domain ("pass", "fail", ...).
    virtual void onResolved(char const* domain, char const* result);

    // Failures of a lookup keyed by a name.
    virtual void onError(char const* name, Error error, char const* message);
    virtual void onError(char const* name, Exception const& exception);
    virtual void onError(char const* name, GaiException const& exception);
    virtual void onError(char const* name, RcodeException const& exception);
    virtual void onError(char const* name, TimeoutException const& exception);

    // Failures of a DKIM key lookup, keyed by domain and selector.
    virtual void onError(char const* domain, char const* selector, Error error, char const* message);
    virtual void onError(char const* domain, char const* selector, Exception const& exception);
    virtual void onError(char const* domain, char const* selector, GaiException const& exception);
    virtual void onError(char const* domain, char const* selector, RcodeException const& exception);
    virtual void onError(char const* domain, char const* selector, TimeoutException const& exception);

    // Failures of a reverse lookup, keyed by the address.
    virtual void onError(IpAddress const& address, Error error, char const* message);
    virtual void onError(IpAddress const& address, Exception const& exception);
    virtual void onError(IpAddress const& address, GaiException const& exception);
    virtual void onError(IpAddress const& address, RcodeException const& exception);
    virtual void onError(IpAddress const& address, TimeoutException const& exception);

    // Failures of a TLSA lookup, keyed by host, port and protocol.
    virtual void onError(char const* host, uint16_t port, char const* protocol, Error error, char const* message);
    virtual void onError(char const* host, uint16_t port, char const* protocol, Exception const& exception);
    virtual void onError(char const* host, uint16_t port, char const* protocol, GaiException const& exception);
    virtual void onError(char const* host, uint16_t port, char const* protocol, RcodeException const& exception);
    virtual void onError(char const* host, uint16_t port, char const* protocol, TimeoutException const& exception);

protected:
    // Never deleted through this interface.
    ~Handler() = default;
};

} // namespace Quillmere::Dns
