#pragma once

#include "event/handler.h"
#include "event/watcher.h"

#include <functional>
#include <list>

// A task of an SPF check that runs once, from the check's loop at its next
// idle moment: how the evaluator makes sure that no outcome is ever told
// from inside the call that asked for it, and that a record of many terms
// without DNS is evaluated one term per loop iteration rather than by
// recursion.
//
// Ownership: made by Context::tick and listed in the context. It deletes
// itself just before its task runs, so the task may end the whole check; a
// context that goes first deletes the ticks it still lists, and their tasks
// never run. A task that throws is reported through the process's failure
// hook. The loop's thread only. Not copyable.

namespace Quillmere::Dns::Spf2 {

class Context;

class Tick final : private Event::IdleHandler {
public:
    // Schedules `task` on the context's loop.
    Tick(Context* context, std::function<void()> task);
    Tick(Tick const&) = delete;
    Tick& operator=(Tick const&) = delete;
    // Stops the watcher; the task does not run.
    ~Tick() override = default;

private:
    friend class Context;

    void onIdle() override;

    Event::IdleWatcher _watcher;
    std::function<void()> _function;
    Context* _context;
    std::list<Tick*>::iterator _entry;
};

} // namespace Quillmere::Dns::Spf2
