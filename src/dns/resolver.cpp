#include "dns/resolver.h"

#include "dns/aaaarecord.h"
#include "dns/addresserror.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/dkimerror.h"
#include "dns/dkimjob.h"
#include "dns/dmarcjob.h"
#include "dns/handler.h"
#include "dns/ipaddress.h"
#include "dns/ipjob.h"
#include "dns/ipsjob.h"
#include "dns/job.h"
#include "dns/mxipsjob.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/ptrjob.h"
#include "dns/soarecord.h"
#include "dns/spfcontext.h"
#include "dns/spfjob.h"
#include "dns/spflookup.h"
#include "dns/spfrecord.h"
#include "dns/syntaxerror.h"
#include "dns/tlsajob.h"
#include "dns/tlsasyntaxerror.h"
#include "dns/txtrecord.h"
#include "event/loop.h"

#include <memory>
#include <string>

namespace Quillmere::Dns {

// The DNS::Context base (and with it the engine) goes before the LibEv base
// that the engine still uses to remove its watchers.
Resolver::Resolver(Event::Loop* loop, bool system)
    : DNS::LibEv(loop->loop(), true), DNS::Context(static_cast<DNS::LibEv*>(this), system), _eventloop(loop)
{
}

// The registry goes first, while the engine still exists: the jobs that
// cancel lookups of their own on the way out can still do so.
Resolver::~Resolver() = default;

namespace {

// A record lookup of the list type T; a refused name is reported from the
// loop under the name the caller passed.
template <typename T>
void records(Resolver& resolver, Internal::Registry* jobs, char const* name, DNS::Bits const& bits, Handler* handler)
{
    if (Job<T>::start(resolver, name, bits, handler, jobs) == nullptr) SyntaxError::start(resolver.loop(), name, handler);
}

} // namespace

void Resolver::arecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<ARecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::aaaarecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<AaaaRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::nsrecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<NsRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::mxrecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<MxRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::txtrecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<TxtRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::spfrecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<SpfRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::soarecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<SoaRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::cnamerecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<CnameRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::caarecords(char const* name, DNS::Bits const& bits, Handler* handler)
{
    records<CaaRecords>(*this, &_jobs, name, bits, handler);
}

void Resolver::dmarcrecords(char const* domain, DNS::Bits const& bits, Handler* handler)
{
    // Refused: reported under the caller's domain, not the "_dmarc." name.
    if (DmarcJob::start(*this, domain, bits, handler, &_jobs) == nullptr) SyntaxError::start(_eventloop, domain, handler);
}

void Resolver::dkimrecords(char const* domain, char const* selector, DNS::Bits const& bits, Handler* handler)
{
    if (DkimJob::start(*this, domain, selector, bits, handler, &_jobs) == nullptr) DkimError::start(_eventloop, domain, selector, handler);
}

void Resolver::tlsarecords(char const* host, uint16_t port, char const* protocol, DNS::Bits const& bits, Handler* handler)
{
    if (TlsaJob::start(*this, host, port, protocol, bits, handler, &_jobs) == nullptr) {
        TlsaSyntaxError::start(_eventloop, host, port, protocol, handler);
    }
}

void Resolver::hostname(IpAddress const& address, DNS::Bits const& bits, Handler* handler)
{
    // Every address of a version has a reverse name; one of no version has
    // none, and is still reported once.
    if (PtrJob::start(*this, address, bits, handler, &_jobs) == nullptr) AddressError::start(_eventloop, address, handler);
}

bool Resolver::iplookup(char const* name, int version, Handler* handler) { return IpJob::start(_eventloop, name, version, handler); }

void Resolver::ips(char const* name, int version, DNS::Bits const& bits, Handler* handler)
{
    if (iplookup(name, version, handler)) return;
    if (!IpsJob::start(*this, name, version, bits, _partial, handler, &_jobs)) SyntaxError::start(_eventloop, name, handler);
}

void Resolver::mxips(char const* name, DNS::Bits const& bits, Handler* handler)
{
    if (!MxIpsJob::start(*this, name, bits, handler, &_jobs)) SyntaxError::start(_eventloop, name, handler);
}

bool Resolver::spfcheck(char const* host, DNS::Ip const& ip, char const* helo, char const* sender, Handler* handler)
{
    auto context = std::make_shared<Spf2::Context>(this, _eventloop, host, ip, helo, sender);
    std::string const& from = context->sender();
    size_t at = from.find('@');
    if (at == std::string::npos) return false;
    // The check's lookups hold the context until it has reported; the
    // registry ends them all if the resolver goes first.
    context->enroll(&_jobs);
    Spf2::Lookup::check(context, from.substr(at + 1),
                        [handler](char const* domain, char const* result) { handler->onResolved(domain, result); });
    return true;
}

void Resolver::spfstatus(char const* host, IpAddress const& ip, char const* helo, char const* sender, Handler* handler)
{
    SpfJob::start(*this, &_jobs, host, ip, helo, sender, handler);
}

} // namespace Quillmere::Dns
