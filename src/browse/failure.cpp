#include "browse/failure.h"

#include "browse/handler.h"
#include "event/failure.h"
#include "event/loop.h"

#include <string>
#include <utility>

namespace Quillmere::Browse {

Failure::Failure(Event::Loop* loop, std::string message, Browse::Handler* handler)
    : Failure(loop, message, message, handler)
{
}

Failure::Failure(Event::Loop* loop, std::string message, std::string cause, Browse::Handler* handler)
    : _idle(this), _message(std::move(message)), _cause(std::move(cause)), _handler(handler)
{
    _idle.start(loop->loop());
}

Failure::~Failure() = default;

void Failure::onIdle()
{
    _idle.stop();
    Browse::Handler* handler = _handler;
    std::string message = std::move(_message);
    std::string cause = std::move(_cause);
    // The report is the last thing this object does: it goes first, so a
    // handler that aborts the operation it just heard about finds nothing.
    delete this; // a failure owns itself
    if (handler == nullptr) return;
    Event::guard("download failure", [&] { handler->onFailedBecause(message.c_str(), cause.c_str()); });
}

void Failure::abort()
{
    Browse::Handler* handler = _handler;
    delete this; // a failure owns itself
    // The caller asked for the end; what its handler throws is its own.
    if (handler != nullptr) handler->onAborted();
}

} // namespace Quillmere::Browse
