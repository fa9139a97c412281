#pragma once

// A resolver configuration of the test's own, for resolver contexts that a
// test builds itself: read from a resolv.conf text and a hosts text through
// temporary files, which are gone again when it returns. Never the machine's
// own files. Header-only, so that only test programs that link the resolver
// library (dnslib) compile it. Safe from any thread.

#include "dnslib/config.h"
#include "dnslib/resolvconf.h"
#include "support/isolation.h"

#include <memory>
#include <string>
#include <unistd.h>

namespace Testing {

// The configuration of `resolv` (strictly read) and `hosts`. Throws what the
// resolver library throws for a text it refuses.
inline std::shared_ptr<DNS::Config> configuration(std::string const& resolv, std::string const& hosts = "")
{
    std::string const resolvPath = temporaryFile(resolv);
    std::string const hostsPath = temporaryFile(hosts);
    std::shared_ptr<DNS::Config> config;
    try {
        config = std::make_shared<DNS::Config>(DNS::ResolvConf(resolvPath.c_str(), true), hostsPath.c_str());
    } catch (...) {
        unlink(resolvPath.c_str());
        unlink(hostsPath.c_str());
        throw;
    }
    unlink(resolvPath.c_str());
    unlink(hostsPath.c_str());
    return config;
}

} // namespace Testing
