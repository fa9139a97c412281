#include "dns/spftick.h"

#include "dns/spfcontext.h"
#include "event/failure.h"
#include "event/loop.h"

#include <utility>

namespace Quillmere::Dns::Spf2 {

Tick::Tick(Context* context, std::function<void()> task) : _watcher(this), _function(std::move(task)), _context(context)
{
    _watcher.start(context->loop()->loop());
}

void Tick::onIdle()
{
    std::function<void()> task = std::move(_function);
    if (_context != nullptr) _context->_ticks.erase(_entry);
    // Gone before the task runs: the task may end the check and with it the
    // context, which would otherwise delete this tick under its own feet.
    delete this;
    try {
        task();
    } catch (...) {
        Event::reportException("SPF check");
    }
}

} // namespace Quillmere::Dns::Spf2
