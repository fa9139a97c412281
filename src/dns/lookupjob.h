#pragma once

#include "dns/jobsupport.h"
#include "dns/registry.h"

#include <utility>

// LookupJob is the lifetime that every lookup job of the resolver shares. A
// job is made by its class's start(), owns itself while its lookup runs, and
// ends in exactly one of three ways, each of which deletes it:
//
//   finish(report)   its one report: the job leaves its registry, calls
//                    `report` to tell the handler (what that throws goes to
//                    the process's failure hook and ends there), and is
//                    deleted
//   end()            no report: the lookup was cancelled from outside, or
//                    could not be started
//   discard()        no report: the registry's resolver is going (called by
//                    the registry, registry.h)
//
// A job deletes itself because nothing else outlives its lookup to do it:
// the lookup calls back from the loop long after start() returned, and
// neither the caller nor the handler holds the job.
//
// The job leaves its registry before it calls out, because a handler may
// destroy the resolver from its callback, and the registry must then not end
// the job that is still calling.
//
// Ownership: the job owns itself from start() until it ends; it does not own
// the handler, which must stay valid until then, nor the registry, which
// must outlive its enrollment. Thread safety: the loop's thread only. Not
// copyable.

// The names every job's start() takes, declared once here for the job
// headers.
namespace DNS {
class Bits;
class Context;
class Operation;
}

namespace Quillmere::Dns {
class Handler;
}

namespace Quillmere::Dns::Internal {

class LookupJob : private Registered {
protected:
    // REQUIRES: handler is not null.
    explicit LookupJob(Quillmere::Dns::Handler* handler) : _handler(handler) {}
    // Only the job itself ends its life, or its registry.
    ~LookupJob() override = default;

    // The handler that hears the report.
    Quillmere::Dns::Handler& handler() const { return *_handler; }

    // Joins `registry` to wait there (nothing when null).
    using Registered::enroll;

    // Enrolls the new job in `registry` and starts its lookup with `send`,
    // which returns what start() gives its caller (the operation, or whether
    // anything is pending). When that is null or false the job ends at once,
    // and when `send` throws it ends and the exception propagates: either
    // way no job is left and nothing is reported.
    template <typename Send>
    auto begin(Registry* registry, Send&& send) -> decltype(send());

    // Ends the job with its one report (see above).
    template <typename Report>
    void finish(Report&& report) noexcept;

    // Ends the job without a report.
    void end() noexcept { delete this; }

private:
    void discard() noexcept override { end(); }

    Quillmere::Dns::Handler* _handler;
};

template <typename Send>
auto LookupJob::begin(Registry* registry, Send&& send) -> decltype(send())
{
    enroll(registry);
    decltype(send()) started{};
    try {
        started = send();
    } catch (...) {
        end();
        throw;
    }
    if (!started) end();
    return started;
}

template <typename Report>
void LookupJob::finish(Report&& report) noexcept
{
    leave();
    notify(std::forward<Report>(report));
    delete this;
}

} // namespace Quillmere::Dns::Internal
