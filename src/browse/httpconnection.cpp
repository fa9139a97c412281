#include "browse/httpconnection.h"

#include "browse/handler.h"

namespace Quillmere::Browse {

HttpConnection::~HttpConnection()
{
    Parent* parent = _parent;
    _parent = nullptr;
    if (parent != nullptr) parent->remove(this);
}

void HttpConnection::abort()
{
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    Event::Monitor alive(this);
    // The caller asked for the end: it comes even when the handler throws,
    // and what it throws is the caller's to hear.
    struct Ending {
        Event::Monitor& alive;
        HttpConnection* self;
        ~Ending()
        {
            if (alive.valid()) delete self; // a connection owns itself
        }
    } ending{alive, this};
    if (handler != nullptr) handler->onAborted();
}

} // namespace Quillmere::Browse
