#pragma once

#include "event/handler.h"
#include "event/watcher.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Detached brings a connection back to its loop after a thread worked on
// it: the thread calls finished() (through the handoff it holds) when its
// work is done, which wakes the loop; there the Detached deletes itself, and
// its destructor runs the completion function (which resumes the
// connection's socket).
//
// The thread holds only the Handoff, a small shared state that outlives the
// Detached when need be: the thread never touches a Detached that is gone,
// and whoever must not go on before the thread is done (a server being
// destroyed) waits on it. Everything the thread wrote before finished() is
// visible to the loop thread when the completion runs.
//
// Ownership: made with new on the loop thread; deletes itself on the
// wake-up (the design needs this: nothing else knows when the thread ends),
// or is deleted by its connection after wait(). Not copyable.
//
// Thread safety: the Handoff's finished() and wait() from any thread;
// everything else on the loop thread.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Httpd {

class Detached : public Event::SyncHandler {
public:
    class Handoff {
    public:
        // The work is done: wakes the loop of the Detached, if it still
        // exists. Call once, last.
        void finished();

        // Blocks until finished() was called.
        void wait();

    private:
        friend class Detached;
        std::mutex _mutex;
        std::condition_variable _signal;
        Event::SyncWatcher* _watcher = nullptr;
        bool _done = false;
    };

    // Starts the wake-up watcher on `loop`.
    Detached(Event::Loop* loop, std::function<void()> completion);
    Detached(Detached const&) = delete;
    Detached& operator=(Detached const&) = delete;

    // Runs the completion function (unless abandoned), then stops the
    // watcher.
    ~Detached() override;

    // The state the thread holds.
    std::shared_ptr<Handoff> const& handoff() const { return _handoff; }

    // Drops the completion function: the destructor runs nothing.
    void abandon() { _completion = nullptr; }

private:
    // On the loop thread after the wake-up: deletes the Detached.
    void onSynchronize(Event::SyncWatcher* watcher) override;
    void onSynchronize() override;

    std::function<void()> _completion;
    Event::SyncWatcher _watcher;
    std::shared_ptr<Handoff> _handoff;
};

} // namespace Quillmere::Httpd
