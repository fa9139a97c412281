#include "dns/registry.h"

namespace Quillmere::Dns::Internal {

void Registered::enroll(Registry* registry) noexcept
{
    leave();
    if (registry == nullptr) return;
    _registry = registry;
    _previous = registry->_last;
    _next = nullptr;
    if (_previous != nullptr) _previous->_next = this;
    else registry->_first = this;
    registry->_last = this;
    ++registry->_size;
}

void Registered::leave() noexcept
{
    if (_registry == nullptr) return;
    if (_previous != nullptr) _previous->_next = _next;
    else _registry->_first = _next;
    if (_next != nullptr) _next->_previous = _previous;
    else _registry->_last = _previous;
    --_registry->_size;
    _registry = nullptr;
    _previous = _next = nullptr;
}

Registered::~Registered() { leave(); }

Registry::~Registry() { abandon(); }

void Registry::abandon() noexcept
{
    // Each entry leaves before it is discarded, so a discard that ends
    // other entries (or enrolls new ones) leaves the list consistent.
    while (_first != nullptr) {
        Registered* entry = _first;
        entry->leave();
        entry->discard();
    }
}

} // namespace Quillmere::Dns::Internal
