#pragma once

#include "event/loop.h"
#include "event/watcher.h"

// Turns TERM, INT and HUP into one callback on an ExitHandler, on the main
// loop, so the owner can stop in an orderly way; watching PIPE keeps a write
// on a closed socket from killing the process.
//
// The signal watchers never keep the loop alive by themselves. Owned by one
// object (the broker application); used on the main loop's thread only.
// Not copyable.

namespace Quillmere::Event {

class ExitWatcher;

class ExitHandler : public Handler {
public:
    // Called for each TERM, INT or HUP; count tells how many times in a row
    // this signal arrived.
    virtual void onExit(ExitWatcher*, int signum, unsigned long count) { onExit(signum, count); }
    virtual void onExit(int signum, unsigned long count) = 0;
};

class ExitWatcher : public SignalHandler {
public:
    // Starts watching at once. REQUIRES: handler outlives the watcher.
    ExitWatcher(MainLoop* loop, ExitHandler* handler);

    ExitWatcher(ExitWatcher const&) = delete;
    ExitWatcher& operator=(ExitWatcher const&) = delete;

    void onSignal(int signum) override;

    ~ExitWatcher() override;

    // Starts the four watchers without holding a reference on the loop.
    void start(MainLoop* loop);

    // Stops them and gives the loop its references back; idempotent.
    void stop();

private:
    SignalWatcher _term;
    SignalWatcher _pipe;
    SignalWatcher _int;
    SignalWatcher _hup;
    ExitHandler* _handler;
    int _last = 0;
    unsigned long _count = 0;
    struct ev_loop* _started = nullptr;
};

} // namespace Quillmere::Event
