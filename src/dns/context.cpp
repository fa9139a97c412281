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
        // The system resolver's own IPv4 servers go after the configured ones.
        // Entries of other families (IPv6 servers are kept elsewhere) hold no
        // address here and are skipped.
        for (int i = 0; i < _state.nscount && i < MAXNS; ++i) {
            if (_state.nsaddr_list[i].sin_family == AF_INET) context.config()->append(DNS::Ip(&_state.nsaddr_list[i].sin_addr));
        }
        context.query(name, type, context.bits(), &blocking);
        loop.run();
    }
    return blocking.received();
}

} // namespace Quillmere::Dns
