/*
 * Keeps the subscriptions in a set ordered by identifier, then server, then processor, so that an
 * answer's receiver is found by one ordered search on the first two.
 */
#include "dnslib/inbound.h"

namespace DNS {

void Inbound::subscribe(Processor* processor, Ip const& server, uint16_t id)
{
    _subscribers.insert(Subscription{id, server, processor});
}

void Inbound::unsubscribe(Processor* processor, Ip const& server, uint16_t id)
{
    _subscribers.erase(Subscription{id, server, processor});
    if (_subscribers.empty()) reset();
}

Processor* Inbound::subscriber(uint16_t id, Ip const& server) const
{
    // The null processor stands for the lowest key, so the search lands on the first entry for
    // this identifier and server, or on a different pair when there is none.
    auto it = _subscribers.lower_bound(Subscription{id, server, nullptr});
    if (it == _subscribers.end() || it->id != id || it->server != server) return nullptr;
    return it->processor;
}

} // namespace DNS
