#include "event/exitwatcher.h"

#include <csignal>

namespace Quillmere::Event {

ExitWatcher::ExitWatcher(MainLoop* loop, ExitHandler* handler)
    : _term(this, SIGTERM), _pipe(this, SIGPIPE), _int(this, SIGINT), _hup(this, SIGHUP), _handler(handler)
{
    try {
        start(loop);
    } catch (...) {
        stop();
        throw;
    }
}

ExitWatcher::~ExitWatcher() { stop(); }

void ExitWatcher::start(MainLoop* loop)
{
    if (_started != nullptr) return;
    struct ev_loop* raw = loop->loop();
    for (SignalWatcher* watcher : {&_term, &_pipe, &_int, &_hup}) {
        // Before anything else that is due in the same turn of the loop:
        // work handed over from another thread meanwhile then finds the
        // stop already asked for.
        watcher->priority(EV_MAXPRI);
        watcher->start(raw);
        ev_unref(raw);
        // Recorded after each one so that a failure part-way is undone exactly.
        _started = raw;
    }
}

void ExitWatcher::stop()
{
    if (_started == nullptr) return;
    for (SignalWatcher* watcher : {&_term, &_pipe, &_int, &_hup}) {
        if (!watcher->running()) continue;
        ev_ref(_started);
        watcher->stop();
    }
    _started = nullptr;
}

void ExitWatcher::onSignal(int signum)
{
    if (signum == SIGPIPE) return;
    _count = signum == _last ? _count + 1 : 1;
    _last = signum;
    _handler->onExit(this, signum, _count);
}

} // namespace Quillmere::Event
