#pragma once

#include "dnslib/ip.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

// The subscriptions of a socket: which lookup waits for which identifier from
// which server. An answer is only ever handed to a subscriber of its exact
// identifier and sender.
// Not copyable; the loop's thread only.

namespace DNS {

class Processor;

class Inbound {
public:
    Inbound() = default;
    Inbound(Inbound const&) = delete;
    Inbound& operator=(Inbound const&) = delete;
    virtual ~Inbound() = default;

    void subscribe(Processor* processor, Ip const& server, uint16_t id);

    // Removes the subscription; calls reset() when no subscriber is left
    // (which may destroy the object).
    void unsubscribe(Processor* processor, Ip const& server, uint16_t id);

    size_t subscribers() const { return _subscribers.size(); }

    // What happens when the last subscriber left.
    virtual void reset() = 0;

protected:
    struct Subscription {
        uint16_t id;
        Ip server;
        Processor* processor;
        bool operator<(Subscription const& other) const
        {
            if (id != other.id) return id < other.id;
            int order = server.compare(other.server);
            if (order != 0) return order < 0;
            return std::less<Processor*>()(processor, other.processor);
        }
    };

    // The first subscriber for this identifier and server, or null.
    Processor* subscriber(uint16_t id, Ip const& server) const;

    std::set<Subscription> _subscribers;
};

} // namespace DNS
