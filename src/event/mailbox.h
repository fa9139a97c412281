#pragma once

#include "event/handler.h"
#include "event/watcher.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Hands work from any thread to one loop: post() queues a task and wakes
// the loop; the tasks then run on the loop's thread, one in each turn of the
// loop, in the order they were posted (tasks of one thread keep their order;
// tasks of several threads interleave as their posts did), but those posted
// as first, which run before every other task that waits, in their own
// order (a short piece of work need not wait behind long ones). One at a
// time, so that what else became due meanwhile (a signal, say) is seen
// between two tasks, as it would be between two events of the loop's own.
//
// States: made stopped (tasks may be posted, they wait); start() on the
// loop's thread, or before that loop runs on any thread, lets them run and
// stop() makes them wait again; close() refuses every later post and drops
// what still waits. A task
// that throws is caught and reported through the loop's failure hook
// (failure.h) as "mailbox task failed: <text>"; the tasks after it still run.
//
// A task is run without the mailbox's lock, so it may post again (the new
// task runs in a later turn of the loop) or close the mailbox; it must not
// destroy the mailbox. Tasks that are dropped (closed, or the mailbox
// destroyed) are destroyed on the thread that drops them, never run: a task
// holds only what may go on any thread.
//
// Ownership: the mailbox owns the tasks that wait; the loop is not owned and
// must outlive the started mailbox. Threads: post() and close() from any
// thread; start() as above; the destructor once no other thread posts.
// Not copyable.

namespace Quillmere::Event {

class Loop;

class Mailbox : private SyncHandler {
public:
    using Task = std::function<void()>;

    Mailbox();
    Mailbox(Mailbox const&) = delete;
    Mailbox& operator=(Mailbox const&) = delete;
    ~Mailbox() override;

    // Lets the tasks run on `loop` (those that wait run in its next turn).
    // The mailbox's watcher keeps the loop running while it is started.
    void start(Loop* loop);
    // The same on a bare libev loop.
    void start(struct ev_loop* loop);

    // Queues `task` (`first`: ahead of the tasks waiting that were not
    // posted so); false (and the task dropped at once) once closed.
    bool post(Task task, bool first = false);

    // Refuses later posts and drops the tasks that wait.
    void close();
    // Stops watching the loop (which the mailbox then no longer keeps
    // running); tasks that come wait for the next start(). The loop's thread.
    void stop();

    // True until close().
    bool open() const;

private:
    void onSynchronize() override;

    mutable std::mutex _mutex;
    // Those posted first, and the others.
    std::deque<Task> _first;
    std::deque<Task> _tasks;
    bool _closed = false;
    SyncWatcher _watcher;
};

} // namespace Quillmere::Event
