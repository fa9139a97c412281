#pragma once

#include "browse/operation.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <string>

// Failure is the operation of a request that failed before it got anywhere
// (a denied address, an unsupported scheme, a connect that could not start):
// it tells the handler onFailedBecause(message, cause) (handler.h) from the
// loop's next idle turn, never from inside the call that made the request,
// and then destroys itself. Aborted first, it tells onAborted() instead.
//
// Ownership: owns itself (made with new, gone after its one report); the
// caller keeps the Operation pointer until then. The loop and the handler
// must outlive it. Thread safety: the loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Browse {

class Handler;

class Failure : public Event::IdleHandler, public Operation {
public:
    // Copies the message and starts the idle watcher; `handler` may be null
    // (then nobody hears of it). Without a cause the message is its own.
    Failure(Event::Loop* loop, std::string message, Browse::Handler* handler);
    Failure(Event::Loop* loop, std::string message, std::string cause, Browse::Handler* handler);

    // Stops the idle watcher; reports nothing.
    ~Failure() override;

    // The report; the object is gone afterwards.
    void onIdle() override;

    // onAborted() instead of the failure; the object is gone afterwards.
    void abort() override;

    std::string const& message() const { return _message; }
    std::string const& cause() const { return _cause; }

private:
    Event::IdleWatcher _idle;
    std::string _message;
    std::string _cause;
    Browse::Handler* _handler;
};

} // namespace Quillmere::Browse
