#include "dnslib/libev.h"

#include "event/failure.h"

#include <cstdlib>
#include <new>

namespace DNS {

namespace {

int libevEvents(int events)
{
    return ((events & Loop::readable) ? EV_READ : 0) | ((events & Loop::writable) ? EV_WRITE : 0);
}

} // namespace

void* LibEv::add(int fd, int events, Monitor* monitor)
{
    auto* watcher = static_cast<ev_io*>(std::malloc(sizeof(ev_io)));
    if (watcher == nullptr) throw std::bad_alloc();
    ev_io_init(watcher, &LibEv::active, fd, libevEvents(events));
    watcher->data = monitor;
    ev_io_start(_loop, watcher);
    if (!_keepalive) ev_unref(_loop);
    return watcher;
}

void* LibEv::update(void* handle, int fd, int events, Monitor* monitor)
{
    auto* watcher = static_cast<ev_io*>(handle);
    // Stopping and starting again leaves the loop's reference count as it was.
    ev_io_stop(_loop, watcher);
    ev_io_set(watcher, fd, libevEvents(events));
    watcher->data = monitor;
    ev_io_start(_loop, watcher);
    return watcher;
}

void LibEv::remove(void* handle, int, Monitor*)
{
    auto* watcher = static_cast<ev_io*>(handle);
    if (!_keepalive) ev_ref(_loop);
    ev_io_stop(_loop, watcher);
    std::free(watcher);
}

void* LibEv::timer(double seconds, Timer* client)
{
    auto* watcher = static_cast<ev_timer*>(std::malloc(sizeof(ev_timer)));
    if (watcher == nullptr) throw std::bad_alloc();
    ev_timer_init(watcher, &LibEv::expire, seconds, 0.0);
    watcher->data = client;
    ev_set_priority(watcher, EV_MINPRI);
    // The delay counts from now, not from the loop's cached time (see the
    // event library's timers).
    ev_now_update(_loop);
    ev_timer_start(_loop, watcher);
    if (!_keepalive) ev_unref(_loop);
    return watcher;
}

void LibEv::cancel(void* handle, Timer*)
{
    auto* watcher = static_cast<ev_timer*>(handle);
    if (!_keepalive) ev_ref(_loop);
    ev_timer_stop(_loop, watcher);
    std::free(watcher);
}

// The library contains its own failures (a lookup whose handler throws has
// given its one outcome and ends); what still reaches these callbacks is
// reported through the process's failure hook, and the loop goes on. The
// watcher is left as it is: a resolver socket serves every lookup, and a
// passing failure (memory) must not end them all. Nothing is touched after
// the call, which may have released the watcher.
void LibEv::active(struct ev_loop*, ev_io* watcher, int)
{
    auto* monitor = static_cast<Monitor*>(watcher->data);
    Quillmere::Event::guard("DNS resolver", [monitor] { monitor->notify(); });
}

void LibEv::expire(struct ev_loop*, ev_timer* watcher, int)
{
    auto* timer = static_cast<Timer*>(watcher->data);
    Quillmere::Event::guard("DNS resolver", [timer] { timer->expire(); });
}

} // namespace DNS
