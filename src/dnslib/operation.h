#pragma once

// The handle of one running lookup.
//
// The resolver returns it from DNS::Context::query and passes the same
// pointer to every callback of the lookup's DNS::Handler. The lookup belongs
// to the resolver: the handle must not be used after a callback for it has
// been delivered.
// Thread safety: the resolver's loop thread only.

namespace DNS {

class Handler;
class Query;

class Operation {
public:
    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;
    virtual ~Operation() = default;

    // The query being sent (for a search, that of the step now running).
    virtual Query const& query() const = 0;

    // Ends the lookup; its handler receives onCancelled before this returns,
    // unless the outcome was reported already. No other callback follows.
    virtual void cancel() = 0;

    // The handler still to be told, null once told or cancelled.
    Handler* handler() const { return _handler; }

protected:
    explicit Operation(Handler* handler) : _handler(handler) {}

    Handler* _handler;
};

} // namespace DNS
