/*
 * Reports a literal address through an idle watcher instead of a query. start() parses the text
 * and arms the watcher, and onIdle() later hands the result to the handler.
 */
#include "dns/ipjob.h"

#include "dns/handler.h"
#include "dnslib/ip.h"
#include "event/loop.h"

#include <optional>
#include <utility>

namespace Quillmere::Dns {

IpJob::IpJob(char const* name, int version, Quillmere::Dns::Handler* handler)
    : LookupJob(handler), _idle(this), _name(name), _version(version)
{
}

bool IpJob::start(Event::Loop* loop, char const* name, int version, Quillmere::Dns::Handler* handler)
{
    if (name == nullptr) return false;
    std::optional<DNS::Ip> const address = DNS::Ip::parse(name);
    if (!address) return false; // no literal: a name to look up
    auto* job = new IpJob(name, version, handler);
    try {
        job->_addresses.append(*address, 3600);
    } catch (...) {
        // The watcher is not started yet, so nothing else would ever delete the job.
        job->end();
        throw;
    }
    job->_idle.start(loop->loop()); // reports and deletes itself from there
    return true;
}

void IpJob::onIdle()
{
    _idle.stop();
    // The name and addresses are members, and finish() deletes the job after the callback, so the
    // name pointer is valid only during it.
    finish([this] { handler().onResolved(_name.c_str(), std::move(_addresses)); });
}

} // namespace Quillmere::Dns
