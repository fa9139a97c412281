#pragma once

#include "event/handler.h"
#include "event/watcher.h"

// The common part of the resolver's reports of requests that the DNS
// library refused to start (a name that cannot be encoded, an address of no
// version): the report is told from the loop's next idle turn, never from
// inside the call that made the request, and then the reporter deletes
// itself. An exception that leaves the handler is contained.
//
// Ownership: a reporter owns itself from its creation until its report; it
// does not own the loop or the handler, which must outlive it. It does not
// depend on the resolver: a report scheduled before the resolver goes still
// comes. Thread safety: the loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns {

class Exception;

namespace Internal {

class Refusal : private Event::IdleHandler {
public:
    Refusal(Refusal const&) = delete;
    Refusal& operator=(Refusal const&) = delete;

protected:
    // Starts the idle watcher on the loop.
    explicit Refusal(Event::Loop* loop);
    ~Refusal() override = default;

    // Tells the handler about the refusal (exceptions are contained by the
    // caller).
    virtual void report() = 0;

private:
    // Reports, then deletes the reporter.
    void onIdle() override;

    Event::IdleWatcher _idle;
};

} // namespace Internal
} // namespace Quillmere::Dns
