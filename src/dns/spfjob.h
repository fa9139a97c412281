#pragma once

#include "dns/handler.h"
#include "dns/lookupjob.h"
#include "dns/spfstatus.h"
#include "event/handler.h"
#include "event/watcher.h"

// SpfJob turns the result of one asynchronous SPF check into an SpfStatus
// for a user's Handler: it is the handler that the resolver's spfstatus()
// hands to spfcheck(), and it reports exactly once, through
// onResolved(SpfStatus&&), with the HELO name and sender as the caller
// passed them:
//
//   the check ran                the check's result
//   the sender has no "@"        none, from the loop's next idle turn,
//                                without any query
//
// It never reports an error: the check turns DNS failures into results. An
// exception that leaves the user's handler is contained. When the resolver
// goes while the check runs, the job ends without a report (registry.h); a
// report already scheduled for the idle turn still comes.
//
// Ownership: the job owns itself from start() until its report; it does not
// own the handler or the loop, which must outlive it. Thread safety: the
// loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns {

class Resolver;

class SpfJob final : private Event::IdleHandler, public Quillmere::Dns::Handler, private Internal::LookupJob {
public:
    // Starts the check of `sender`'s domain on the resolver and enrolls in
    // its registry, or schedules the report of none when the sender has no
    // "@". An exception of the check's set-up (a null host) propagates,
    // with no job left.
    // REQUIRES: handler is not null; the resolver's loop runs on this thread.
    static void start(Resolver& resolver, Internal::Registry* registry, char const* host, IpAddress const& ip, char const* helo,
                      char const* sender, Quillmere::Dns::Handler* handler);

    using Quillmere::Dns::Handler::onResolved;
    // The check's result: reports it and ends the job.
    void onResolved(char const* domain, char const* result) override;

private:
    SpfJob(Quillmere::Dns::Handler* handler, char const* helo, char const* sender);
    ~SpfJob() override = default;

    // The report of a sender without "@": result none.
    void onIdle() override;
    // Tells the handler and ends the job.
    void report() noexcept;

    SpfStatus _status;
    Event::IdleWatcher _idle;
};

} // namespace Quillmere::Dns
