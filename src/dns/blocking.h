#pragma once

#include "dnslib/handler.h"

// The handler of one blocking query: stops the private loop when the outcome
// arrived and passes it on to the caller's handler. Lives on the stack of
// Context::query.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns {

class Blocking : public DNS::Handler {
public:
    Blocking(Event::Loop* loop, DNS::Handler* handler) : _loop(loop), _handler(handler) {}
    virtual ~Blocking() = default;

    void onReceived(DNS::Operation const* operation, DNS::Response const& response) override;
    void onTimeout(DNS::Operation const* operation) override;

    // Whether a response arrived.
    bool received() const { return _received; }

private:
    Event::Loop* _loop;
    DNS::Handler* _handler;
    bool _received = false;
};

} // namespace Quillmere::Dns
