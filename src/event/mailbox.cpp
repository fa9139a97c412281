#include "event/mailbox.h"

#include "event/failure.h"
#include "event/loop.h"

#include <utility>

namespace Quillmere::Event {

Mailbox::Mailbox() : _watcher(this) {}

Mailbox::~Mailbox()
{
    // The watcher stops first: nothing wakes this object once it goes.
    _watcher.stop();
}

void Mailbox::start(Loop* loop) { start(loop->loop()); }

void Mailbox::start(struct ev_loop* loop)
{
    _watcher.start(loop);
    // Tasks posted before the start wait for a wake-up that went nowhere.
    _watcher.send();
}

bool Mailbox::post(Task task, bool first)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_closed) {
            (first ? _first : _tasks).push_back(std::move(task));
            task = nullptr;
        }
    }
    // Refused: the task goes here, outside the lock (its destructor may post).
    if (task) return false;
    _watcher.send();
    return true;
}

void Mailbox::close()
{
    std::deque<Task> dropped;
    std::deque<Task> droppedFirst;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
        dropped.swap(_tasks);
        droppedFirst.swap(_first);
    }
    // Destroyed outside the lock, here.
}

void Mailbox::stop() { _watcher.stop(); }

bool Mailbox::open() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return !_closed;
}

void Mailbox::onSynchronize()
{
    Task task;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::deque<Task>& from = !_first.empty() ? _first : _tasks;
        if (from.empty()) return;
        task = std::move(from.front());
        from.pop_front();
        more = !_first.empty() || !_tasks.empty();
    }
    // The next one in the loop's next turn, after what is due by then.
    if (more) _watcher.send();
    guard("mailbox task", [&task] { task(); });
}

} // namespace Quillmere::Event
