#include "responsive/defaultresources.h"

#include "dnslib/ip.h"
#include "responsive/restrictions.h"

namespace Quillmere::Responsive {

DefaultResources::DefaultResources(Restrictions const& restrictions)
    : _resolver(&_loop, true), _client(&_loop, DNS::Ip("0.0.0.0"), _resolver, nullptr)
{
    // Two lists: the allow list only makes exceptions to the deny list.
    _client.blacklist().add(restrictions.deny());
    _client.whitelist().add(restrictions.allow());
    context(&_client);
}

DefaultResources::~DefaultResources()
{
    // The client's destructor cancels what is outstanding and the callbacks
    // run from there; a load they ask for must not reach the client then.
    context(nullptr);
}

void DefaultResources::run()
{
    while (outstanding() != 0) {
        // A loop left without active watchers can finish nothing more: the
        // outstanding downloads end when the client goes.
        if (!_loop.run(EVRUN_ONCE) && outstanding() != 0) break;
    }
}

} // namespace Quillmere::Responsive
