#include "dns/spfstatus.h"

#include "dns/context.h"
#include "dns/ipaddress.h"
#include "dns/spfcontext.h"
#include "dns/spflookup.h"
#include "dns/spfresult.h"
#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/libev.h"
#include "event/loop.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Quillmere::Dns {

SpfStatus::SpfStatus(char const* helo, char const* sender)
    : _result(Spf2::none), _helo(helo != nullptr ? helo : ""), _sender(sender != nullptr ? sender : "")
{
}

SpfStatus::SpfStatus(Context& context, char const* host, IpAddress const& ip, char const* helo, char const* sender)
    : SpfStatus(helo, sender)
{
    run(context, host, ip);
}

SpfStatus::SpfStatus(Context& context, char const* host, IpAddress const& ip, std::string&& helo, std::string&& sender)
    : _result(Spf2::none), _helo(std::move(helo)), _sender(std::move(sender))
{
    run(context, host, ip);
}

void SpfStatus::run(Context& context, char const* host, IpAddress const& ip)
{
    if (host == nullptr) throw std::invalid_argument("SPF check without a host name");
    Event::ThreadLoop loop;
    // Keep-alive: the check's lookups hold the private loop until they end.
    DNS::LibEv adapter(loop.loop(), true);
    {
        // The built-in configuration (no files, no search list) with the
        // system's IPv4 name servers.
        DNS::Context resolver(&adapter, false);
        for (DNS::Ip const& server : context.nameservers()) resolver.config()->append(server);
        auto check = std::make_shared<Spf2::Context>(&resolver, &loop, host, ip, _helo.c_str(), _sender.c_str());
        // The check's sender: the postmaster of the HELO name for an empty
        // one; without an "@" the sender as given is taken for the domain.
        std::string const& sender = check->sender();
        size_t at = sender.find('@');
        std::string domain = at != std::string::npos ? sender.substr(at + 1) : _sender;
        Spf2::Lookup::check(check, std::move(domain), [this](char const*, char const* outcome) { result(outcome); });
        check.reset(); // the lookup holds the context until it has reported
        loop.run();
    }
}

void SpfStatus::result(char const* result)
{
    for (char const* known : {Spf2::none, Spf2::neutral, Spf2::pass, Spf2::fail, Spf2::softfail, Spf2::temperror, Spf2::permerror}) {
        if (result == known || (result != nullptr && std::strcmp(result, known) == 0)) {
            _result = known;
            return;
        }
    }
    _result = Spf2::permerror;
}

} // namespace Quillmere::Dns
