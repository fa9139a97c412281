/*
 * Reports once from the loop, then frees the reporter.
 */
#include "dns/refusal.h"

#include "dns/jobsupport.h"
#include "event/loop.h"

namespace Quillmere::Dns::Internal {

Refusal::Refusal(Event::Loop* loop) : _idle(this) { _idle.start(loop->loop()); }

void Refusal::onIdle()
{
    // Stopped first, so a nested loop run cannot report again.
    _idle.stop();
    notify([this] { report(); });
    delete this;
}

} // namespace Quillmere::Dns::Internal
