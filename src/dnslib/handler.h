#pragma once

// DNS::Handler (the resolver library's, not Quillmere::Dns::Handler): the
// callbacks of one lookup. Exactly one outcome reaches a handler for each
// operation: onReceived (a response), onTimeout, or onCancelled; never from
// inside the call that started the lookup.
//
// The defaults: onReceived turns a response with a non-zero (extended)
// response code into onFailure(code), a truncated one into onFailure(2) and
// any other into onResolved; onTimeout calls onFailure(2); the others do
// nothing. The resolver never owns or deletes a handler.

namespace DNS {

class Operation;
class Response;

class Handler {
public:
    virtual void onResolved(Operation const* operation, Response const& response);
    virtual void onFailure(Operation const* operation, int rcode);
    virtual void onTimeout(Operation const* operation);
    virtual void onReceived(Operation const* operation, Response const& response);
    virtual void onCancelled(Operation const* operation);

protected:
    ~Handler() = default;
};

} // namespace DNS
