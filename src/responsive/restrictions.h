#pragma once

#include "browse/ipaddresses.h"

#include <utility>

// The network rules of the private download client that a blocking
// conversion makes for itself (DefaultResources): which addresses its
// downloads must not reach. They are meant to be the rules of the service's
// own download client, so that a blocking conversion reaches no address the
// service would refuse. Nothing fills them in for the caller: the lists
// installed for the process's blocking downloads
// (Browse::BlockingFile::policy) do not apply here, so a caller passes
// Restrictions(client) of the service's client, or lists of its own.
//
// Two lists, as the download client keeps them: a target on the deny list is
// refused unless the allow list covers it too. An empty deny list allows
// every address; the allow list only makes exceptions to the deny list.
//
// A value: intentionally copyable; read-only use from several threads is
// safe.

namespace Quillmere::Browse {
class Connector;
}

namespace Quillmere::Responsive {

class Restrictions {
public:
    // No rules: every address may be reached.
    Restrictions() = default;

    // The deny list and the exceptions to it.
    Restrictions(Browse::IpAddresses deny, Browse::IpAddresses allow)
        : _deny(std::move(deny)), _allow(std::move(allow))
    {
    }

    // The lists a download client (the service's) has now.
    explicit Restrictions(Browse::Connector const& client);

    Restrictions(Restrictions const&) = default;
    Restrictions& operator=(Restrictions const&) = default;
    virtual ~Restrictions() = default;

    // Addresses that must not be reached.
    Browse::IpAddresses const& deny() const { return _deny; }

    // Addresses on the deny list that may be reached all the same.
    Browse::IpAddresses const& allow() const { return _allow; }

private:
    Browse::IpAddresses _deny;
    Browse::IpAddresses _allow;
};

} // namespace Quillmere::Responsive
