#include "dns/context.h"

#include "dns/blocking.h"
#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/ip.h"
#include "dnslib/libev.h"
#include "event/loop.h"

#include <cstring>
#include <netinet/in.h>

namespace Quillmere::Dns {

Context::Context()
{
    std::memset(&_state, 0, sizeof _state);
    res_ninit(&_state);
}

Context::~Context() { res_nclose(&_state); }

bool Context::query(char const* name, ns_type type, DNS::Handler* handler)
{
    Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    Blocking blocking(&loop, handler);
    {
        DNS::Context context(&adapter, true);
        // The system resolver's own IPv4 servers go after the configured
        // ones; a server that both name is listed once, else it would take
        // the sends meant for the others (and a dead one would take them
        // twice).
        DNS::Config& config = *context.config();
        size_t configured = config.nameservers();
        for (DNS::Ip const& server : nameservers()) {
            bool listed = false;
            for (size_t i = 0; i < configured && !listed; ++i) listed = config.nameserver(i) == server;
            if (!listed) config.append(server);
        }
        context.query(name, type, context.bits(), &blocking);
        loop.run();
    }
    return blocking.received();
}

std::vector<DNS::Ip> Context::nameservers() const
{
    // Entries of other families (IPv6 servers are kept elsewhere) hold no
    // address here and are skipped.
    std::vector<DNS::Ip> servers;
    for (int i = 0; i < _state.nscount && i < MAXNS; ++i) {
        if (_state.nsaddr_list[i].sin_family != AF_INET) continue;
        DNS::Ip server(&_state.nsaddr_list[i].sin_addr);
        bool listed = false;
        for (DNS::Ip const& other : servers) listed = listed || other == server;
        if (!listed) servers.push_back(server);
    }
    return servers;
}

} // namespace Quillmere::Dns
