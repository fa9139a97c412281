#pragma once

#include "dnslib/handler.h"

#include <functional>

// A handler made of two callables, for one lookup: `resolved` gets a
// response without error, `failed` gets every failure's code (2 for a
// time-out or a truncated answer). A cancelled lookup calls neither.
//
// The context allocates one per lookup; it deletes itself after its one
// callback.

namespace DNS {

class Callbacks : public Handler {
public:
    using Resolved = std::function<void(Operation const*, Response const&)>;
    using Failed = std::function<void(Operation const*, int)>;

    Callbacks(Resolved resolved, Failed failed) : _resolved(std::move(resolved)), _failed(std::move(failed)) {}
    Callbacks(Callbacks const&) = delete;
    Callbacks& operator=(Callbacks const&) = delete;
    virtual ~Callbacks() = default;

    void onResolved(Operation const* operation, Response const& response) override;
    void onFailure(Operation const* operation, int rcode) override;
    void onCancelled(Operation const* operation) override;

private:
    Resolved _resolved;
    Failed _failed;
};

} // namespace DNS
