#pragma once

#include "dnslib/loop.h"

#include <ev.h>

// The resolver library's Loop over a libev loop.
//
// With keep-alive the library's watchers are ordinary active watchers, so
// pending lookups keep the loop running; without it every watcher is paired
// with ev_unref, so a loop that only has resolver watchers returns from
// ev_run. Timers run at libev's lowest priority, after the other watchers
// that are ready in the same iteration.
//
// An exception that reaches the adapter's callbacks is caught there and
// reported through the process's failure hook ("DNS resolver failed:
// <text>", event/failure.h); the loop goes on.
//
// The adapter owns nothing but the watchers the library asks for, which the
// library releases itself. The libev loop must outlive the adapter.
// Thread safety: the loop's thread only. Not copyable.

namespace DNS {

class LibEv : public Loop {
public:
    LibEv(struct ev_loop* loop, bool keepalive) : _loop(loop), _keepalive(keepalive) {}
    LibEv(LibEv const&) = delete;
    LibEv& operator=(LibEv const&) = delete;
    ~LibEv() override = default;

    void* add(int fd, int events, Monitor* monitor) override;
    void* update(void* watcher, int fd, int events, Monitor* monitor) override;
    void remove(void* watcher, int fd, Monitor* monitor) override;
    void* timer(double seconds, Timer* timer) override;
    void cancel(void* watcher, Timer* timer) override;

protected:
    struct ev_loop* _loop;
    bool _keepalive;

private:
    static void active(struct ev_loop* loop, ev_io* watcher, int events);
    static void expire(struct ev_loop* loop, ev_timer* watcher, int events);
};

} // namespace DNS
