/*
 * Takes the settings from the member defaults or from a parsed resolver configuration, whose lists
 * are copied in order before the hosts table is loaded.
 */
#include "dnslib/config.h"

#include "dnslib/resolvconf.h"

#include <stdexcept>

namespace DNS {

Config::Config() = default;

// The single time-out of the resolver configuration fills both _timeout and _interval, so the
// final wait is as long as the gap between sends.
Config::Config(ResolvConf const& resolvconf, char const* hosts)
    : _timeout(static_cast<double>(resolvconf.timeout())),
      _attempts(resolvconf.attempts()),
      _interval(static_cast<double>(resolvconf.timeout())),
      _rotate(resolvconf.rotate()),
      _ndots(resolvconf.ndots())
{
    for (size_t i = 0; i < resolvconf.nameservers(); ++i) _nameservers.push_back(resolvconf.nameserver(i));
    for (size_t i = 0; i < resolvconf.searchpaths(); ++i) _searchpaths.push_back(resolvconf.searchpath(i));
    if (!_hosts.load(hosts)) throw std::runtime_error(std::string("failed to load ") + hosts);
}

} // namespace DNS
