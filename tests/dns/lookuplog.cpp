/*
 * Turns the reports of lookup jobs into lines of text that a test can compare, and sets up the
 * resolver those jobs run on. A result takes one step: its onResolved overload formats it and
 * appends a line. A failure takes two: the rcode or timeout overload notes its tier in _tier and
 * calls the base handler, which leads back to the general overload, and that writes the line
 * through error(). _tier is the one piece of state carried between calls, so it must be set before
 * the base call and is reset once the line is written.
 */
#include "dns/lookuplog.h"

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/dkimrecord.h"
#include "dns/dmarcrecord.h"
#include "dns/exception.h"
#include "dns/hostname.h"
#include "dns/ipaddresses.h"
#include "dns/mxipaddresses.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/rcodeexception.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/spfstatus.h"
#include "dns/timeoutexception.h"
#include "dns/tlsarecord.h"
#include "dns/txtrecord.h"
#include "dnslib/resolvconf.h"
#include "support/isolation.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace JobTesting {

using namespace Quillmere::Dns;

// The members are built in the order of their declaration, loop, adapter, context, and each needs
// the one before it. They are destroyed in reverse, so the context goes while its adapter and loop
// still exist. Reordering them in the struct would break both.
Lookups::Lookups(std::string const& server, std::string const& extra, std::string const& hosts)
    : adapter(loop.loop(), true),
      context(std::make_unique<DNS::Context>(
          &adapter, configuration(Testing::resolvConf(server, extra), hosts)))
{
}

// A value without a case of its own prints as "unknown", so a new kind of error needs a line here
// before tests can tell it apart.
char const* kind(Error error)
{
    switch (error) {
    case Error::unresponsive: return "unresponsive";
    case Error::timeout: return "timeout";
    case Error::nxdomain: return "nxdomain";
    case Error::nodata: return "nodata";
    case Error::system: return "system";
    default: return "unknown";
    }
}

namespace {

std::string text(DNS::Ip const& ip)
{
    std::ostringstream out;
    out << ip;
    return out.str();
}

// Show turns one item into text. An empty list gives an empty string, so the line then ends after
// the colon and space.
template <typename List, typename Show>
std::string join(List const& list, Show const& show)
{
    std::string out;
    for (auto const& item : list) {
        if (!out.empty()) out += ", ";
        out += show(item);
    }
    return out;
}

std::string hex(std::string const& bytes)
{
    std::string out;
    // Two hex digits and the terminating null that snprintf writes.
    char buffer[3];
    // The unsigned type matters: where char is signed, 0xab would be widened to ffffffab and cut
    // to "ff" by the small buffer, instead of giving "ab".
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        out += buffer;
    }
    return out;
}

// Shared by results and errors, so that both name a TLSA lookup alike, as in "mx.example 25 tcp".
std::string port(char const* host, uint16_t port, char const* protocol)
{
    return std::string(host) + " " + std::to_string(port) + " " + protocol;
}

} // namespace

void Log::onResolved(char const* name, IpAddresses&& addresses)
{
    std::string out;
    // Loops by index rather than through join() because the TTL is looked up by position in the
    // list, not on the address.
    for (size_t i = 0; i < addresses.size(); ++i) out += (i ? ", " : "") + text(addresses[i]) + "/" + std::to_string(addresses.ttl(i));
    lines.push_back("ips " + std::string(name) + ": " + out);
}

void Log::onResolved(IpAddress const& address, Hostname&& hostname)
{
    // ascii() can be null, and adding a null pointer to a string is undefined, hence the
    // substitute text.
    lines.push_back("ptr " + text(address) + ": " + (hostname.ascii() ? hostname.ascii() : "(empty)"));
}

void Log::onResolved(char const* name, NsRecords&& records)
{
    lines.push_back("ns " + std::string(name) + ": " + join(records, [](NsRecord const& r) { return std::string(r.nameserver()); }));
}

void Log::onResolved(char const* name, MxRecords&& records)
{
    lines.push_back("mx " + std::string(name) + ": " +
                    join(records, [](MxRecord const& r) { return std::to_string(r.preference()) + " " + r.exchange(); }));
}

void Log::onResolved(char const* name, MxIpAddresses&& addresses)
{
    // A missing host name is shown as "(null)" for the same reason: the pointer must not reach the
    // string as null.
    lines.push_back("mxips " + std::string(name) + ": " + join(addresses, [](MxIpAddress const& a) {
                        return text(a) + " " + std::to_string(a.preference()) + " " + (a.hostname() ? a.hostname() : "(null)");
                    }));
}

void Log::onResolved(char const* name, TxtRecords&& records)
{
    lines.push_back("txt " + std::string(name) + ": " + join(records, [](TxtRecord const& r) { return std::string(r.text()); }));
}

void Log::onResolved(char const* name, ARecords&& records)
{
    lines.push_back("a " + std::string(name) + ": " +
                    join(records, [](ARecord const& r) { return text(r.ip()) + "/" + std::to_string(r.ttl()); }));
}

void Log::onResolved(char const* name, AaaaRecords&& records)
{
    // Unlike the line for A records, this one carries no TTL.
    lines.push_back("aaaa " + std::string(name) + ": " + join(records, [](AaaaRecord const& r) { return text(r.ip()); }));
}

void Log::onResolved(char const* name, CnameRecords&& records)
{
    lines.push_back("cname " + std::string(name) + ": " + join(records, [](CnameRecord const& r) { return std::string(r.cname()); }));
}

// The parameter is called p because the name port would hide the helper that builds the key.
void Log::onResolved(char const* host, uint16_t p, char const* protocol, TlsaRecords&& records)
{
    // The data is binary, so it is written in hex: the bytes 3, 1, 1, 0xab, 0xcd become "3 1 1
    // abcd".
    lines.push_back("tlsa " + port(host, p, protocol) + ": " + join(records, [](TlsaRecord const& r) {
                        return std::to_string(r.usage()) + " " + std::to_string(r.selector()) + " " + std::to_string(r.matchingType()) +
                               " " + hex(r.data());
                    }));
}

void Log::onResolved(char const* domain, char const* selector, DkimRecords&& records)
{
    lines.push_back("dkim " + std::string(domain) + " " + selector + ": " +
                    join(records, [](DkimRecord const& r) { return "k=" + r.k() + " p=" + r.p(); }));
}

void Log::onResolved(char const* name, SoaRecords&& records)
{
    lines.push_back("soa " + std::string(name) + ": " +
                    join(records, [](SoaRecord const& r) { return r.nameserver() + " " + r.mailbox(); }));
}

void Log::onResolved(char const* name, SpfRecords&& records)
{
    lines.push_back("spf " + std::string(name) + ": " + join(records, [](SpfRecord const& r) { return std::string(r.rules()); }));
}

void Log::onResolved(char const* name, DmarcRecords&& records)
{
    // The policy is written as its number, so expected lines read "p=3" and not "p=reject".
    lines.push_back("dmarc " + std::string(name) + ": " +
                    join(records, [](DmarcRecord const& r) { return "p=" + std::to_string(r.p()) + " rua=" + r.rua(); }));
}

void Log::onResolved(char const* name, CaaRecords&& records)
{
    lines.push_back("caa " + std::string(name) + ": " +
                    join(records, [](CaaRecord const& r) { return std::string(r.tag()) + " " + r.value(); }));
}

void Log::onResolved(SpfStatus&& status)
{
    lines.push_back(std::string("status ") + status.result() + " helo=" + status.helo() + " sender=" + status.sender() +
                    " explanation=" + status.explanation());
}

void Log::onResolved(char const* domain, char const* result) { lines.push_back("check " + std::string(domain) + ": " + result); }

// Each failure ends here, whatever its key. A denied name gives "error example.com gone: rcode
// nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain", where the first "rcode" is the tier and the
// second begins the exception's own text.
void Log::error(std::string const& key, Exception const& exception)
{
    lines.push_back("error " + key + ": " + _tier + " " + kind(exception.type()) + " " + exception.what());
    // Without the reset, a later plain exception on the same log would be written with the tier of
    // this one.
    _tier = "exception";
}

void Log::onError(char const* name, Exception const& exception) { error(name, exception); }
void Log::onError(char const* name, RcodeException const& exception)
{
    _tier = "rcode";
    // The qualified call bypasses virtual dispatch. An unqualified onError would choose this same
    // overload again and never end.
    Handler::onError(name, exception);
}
void Log::onError(char const* name, TimeoutException const& exception)
{
    _tier = "timeout";
    Handler::onError(name, exception);
}

void Log::onError(char const* domain, char const* selector, Exception const& exception)
{
    // Domain and selector are joined by a space, as in the line for a result.
    error(std::string(domain) + " " + selector, exception);
}
void Log::onError(char const* domain, char const* selector, RcodeException const& exception)
{
    _tier = "rcode";
    Handler::onError(domain, selector, exception);
}
void Log::onError(char const* domain, char const* selector, TimeoutException const& exception)
{
    _tier = "timeout";
    Handler::onError(domain, selector, exception);
}

// Uses the same text() as the results, so an address is spelled alike in both kinds of line.
void Log::onError(IpAddress const& address, Exception const& exception) { error(text(address), exception); }
void Log::onError(IpAddress const& address, RcodeException const& exception)
{
    _tier = "rcode";
    Handler::onError(address, exception);
}
void Log::onError(IpAddress const& address, TimeoutException const& exception)
{
    _tier = "timeout";
    Handler::onError(address, exception);
}

void Log::onError(char const* host, uint16_t p, char const* protocol, Exception const& exception)
{
    error(port(host, p, protocol), exception);
}
void Log::onError(char const* host, uint16_t p, char const* protocol, RcodeException const& exception)
{
    // Set before the base call, since error() reads it while that call is still running.
    _tier = "rcode";
    Handler::onError(host, p, protocol, exception);
}
void Log::onError(char const* host, uint16_t p, char const* protocol, TimeoutException const& exception)
{
    _tier = "timeout";
    Handler::onError(host, p, protocol, exception);
}

} // namespace JobTesting
