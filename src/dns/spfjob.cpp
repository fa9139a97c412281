/*
 * Runs one SPF check for a caller's handler: start() creates a job that either waits in the
 * registry for the resolver's result or arms an idle watcher, and both ways meet in report(),
 * which moves the status to the handler and finishes the job.
 */
#include "dns/spfjob.h"

#include "dns/ipaddress.h"
#include "dns/resolver.h"
#include "event/loop.h"

#include <utility>

namespace Quillmere::Dns {

SpfJob::SpfJob(Quillmere::Dns::Handler* handler, char const* helo, char const* sender)
    : LookupJob(handler), _status(helo, sender), _idle(this)
{
}

void SpfJob::start(Resolver& resolver, Internal::Registry* registry, char const* host, IpAddress const& ip, char const* helo,
                   char const* sender, Quillmere::Dns::Handler* handler)
{
    auto* job = new SpfJob(handler, helo, sender);
    bool started;
    try {
        started = resolver.spfcheck(host, ip, helo, sender, job);
    } catch (...) {
        job->end(); // nothing was started for it
        throw;
    }
    // Nothing to check: none, from the loop.
    if (!started) job->_idle.start(resolver.loop()->loop());
    else job->enroll(registry);
}

void SpfJob::onResolved(char const*, char const* result)
{
    _status.result(result);
    report();
}

// No result was stored on this path, so the status goes out as constructed.
void SpfJob::onIdle() { report(); }

void SpfJob::report() noexcept
{
    _idle.stop();
    finish([this] { handler().onResolved(std::move(_status)); });
}

} // namespace Quillmere::Dns
