#include "httpd/detached.h"

#include "event/loop.h"

#include <utility>

namespace Quillmere::Httpd {

void Detached::Handoff::finished()
{
    // Sent and signalled under the lock: the Detached cannot go meanwhile,
    // and the loop thread sees what the thread wrote before.
    std::lock_guard<std::mutex> lock(_mutex);
    _done = true;
    if (_watcher != nullptr) _watcher->send();
    _signal.notify_all();
}

void Detached::Handoff::wait()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _signal.wait(lock, [this] { return _done; });
}

Detached::Detached(Event::Loop* loop, std::function<void()> completion)
    : _completion(std::move(completion)), _watcher(this), _handoff(std::make_shared<Handoff>())
{
    _watcher.start(loop->loop());
    _handoff->_watcher = &_watcher;
}

Detached::~Detached()
{
    {
        std::lock_guard<std::mutex> lock(_handoff->_mutex);
        _handoff->_watcher = nullptr;
    }
    auto completion = std::move(_completion);
    if (completion) completion();
    _watcher.stop();
}

void Detached::onSynchronize(Event::SyncWatcher*)
{
    onSynchronize();
}

void Detached::onSynchronize()
{
    delete this;
}

} // namespace Quillmere::Httpd
