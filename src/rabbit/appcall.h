#pragma once

#include "rabbit/rpccallback.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the handler of an App::RpcServer may do with a request beside
// answering it (Rpc::Callback). The server hands each request to its
// handler on the main loop's thread while the request itself stays where
// the broker connection is served, which watches its deadline, gives it
// back when its work cannot begin in time, and ends it there whatever ends
// it (see apprpcserver.h). A Call is how the handler's thread takes part:
//
//   - abandoned(): a flag that turns true once the request has ended
//     without the handler (its deadline answered, the right to answer
//     gone, or given back before it began), set on the broker thread and
//     read on any at once: work for the request stops at its next look,
//     and whatever it answers afterwards is dropped (the request's line was
//     written where it ended); whenAbandoned() runs a handler on the
//     handler's thread once it has turned, for work that waits for
//     something else and so looks at nothing meanwhile;
//   - due(): when the request's time runs out, read on any thread by the
//     clock: a request whose deadline has passed has ended, whatever its
//     flag says yet. The broker thread ends the requests whose deadlines
//     have passed one after another, each in its alarm's turn (never
//     before its time), and sets each flag only then: what must not start
//     for a request that has ended (a download) looks at both;
//   - hold() and begin(): a request is held while the handler keeps it
//     without beginning its work (it waits for memory, say); like one
//     still waiting for the handler's thread, it goes back to the queue
//     unread, for any consumer, should its work not begin within half of
//     its time. begin() says the work begins: from then on the request
//     ends only by the handler's answer, its deadline or the loss of the
//     right to answer;
//   - body(): the request's body, shared with the broker thread (which
//     keeps it only until the work begins, to give the request back), so
//     that a handler that holds the request keeps it without a copy;
//   - deadline(): a deadline of the handler's own in place of the server's.
//   - handBack(): a request whose work has begun and stopped, waiting to
//     begin again (for memory that others hold), goes back to the queue
//     as the text the handler keeps of it, keeping the time of its first
//     delivery, as a request that could not begin in time is handed on:
//     so that it holds nothing here while it waits, and any consumer of
//     the queue with room builds it within what is left of its time.
//   - weight(): what the server's onArrived() said of the request on the
//     broker thread, so that the handler's thread need not weigh it again.
//
// Lifetime: as the callback it comes with (Call::of()), shared by its
// copies. Thread safety: the handler's thread only (App::RpcServer's main
// loop), but for the flag of abandoned() and the time of due(), which may
// be read on any thread.

namespace Quillmere::Rabbit::App {

class Call {
public:
    // The call behind `callback` when App::RpcServer made it, else null.
    static Call* of(Rpc::Callback const& callback) { return dynamic_cast<Call*>(&callback.impl()); }

    // When a request's time runs out, on the steady clock; max() while it
    // has no deadline.
    using Due = std::atomic<std::chrono::steady_clock::time_point>;

    // See above. Null never: every call has its flag.
    virtual std::shared_ptr<std::atomic<bool> const> abandoned() const = 0;
    // See above: the deadline the broker thread watches (the server's, or
    // the handler's own once set). Null never.
    virtual std::shared_ptr<Due const> due() const = 0;
    // Runs `handler` on the handler's thread once the flag of abandoned()
    // has turned; not for a flag that had turned before (look at it after
    // setting this). Replaces an earlier handler; an empty one removes it.
    virtual void whenAbandoned(std::function<void()> handler) = 0;
    // The request is held: see above.
    virtual void hold() = 0;
    // The work begins: see above. False when the request has ended already
    // (abandoned()): its work is not to begin.
    virtual bool begin() = 0;
    // The request's body; null once the work has begun (the handler keeps
    // what it needs of it from then on).
    virtual std::shared_ptr<std::string const> body() const = 0;
    // What RpcServer::onArrived() returned for the request.
    virtual uint64_t weight() const = 0;
    // Fails the request with code 500 and `problem` at `when`, should it
    // not be answered before, where the broker connection is served, in
    // place of the deadline every request gets there; due() tells it from
    // now on.
    virtual void deadline(std::chrono::steady_clock::time_point when, std::string const& problem) = 0;
    // Hands the request back to its queue as `text` (see above), with its
    // properties as it came: its end, which the handler hears as it hears
    // of any end elsewhere (abandoned(); should the broker refuse the copy,
    // the request comes to the handler again, as `text`, with its time).
    // True where it goes; false where it cannot (the request has ended, or
    // a call of another kind: the request stays with the handler).
    virtual bool handBack(std::shared_ptr<std::string const> text)
    {
        (void)text;
        return false;
    }

protected:
    ~Call() = default;
};

} // namespace Quillmere::Rabbit::App
