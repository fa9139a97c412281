/*
 * Keeps the links between monitors and their watchable in step, so neither points at a destroyed
 * one.
 */
#include "amqp/watchable.h"

#include <algorithm>

namespace AMQP {

Watchable::~Watchable()
{
    // This only clears the monitor's pointer: the list stays unchanged while looping, and
    // ~Monitor() later skips remove().
    for (Monitor* monitor : _monitors) monitor->invalidate();
}

void Watchable::remove(Monitor* monitor)
{
    _monitors.erase(std::remove(_monitors.begin(), _monitors.end(), monitor), _monitors.end());
}

Monitor& Monitor::operator=(const Monitor& other)
{
    if (this == &other || _watchable == other._watchable) return *this;
    if (_watchable) _watchable->remove(this);
    _watchable = other._watchable;
    if (_watchable) _watchable->add(this);
    return *this;
}

} // namespace AMQP
