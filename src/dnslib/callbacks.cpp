#include "dnslib/callbacks.h"

#include <memory>

namespace DNS {

// Each callback ends the object (it was made for one lookup), also when the
// callable throws.
void Callbacks::onResolved(Operation const* operation, Response const& response)
{
    std::unique_ptr<Callbacks> self(this);
    if (_resolved) _resolved(operation, response);
}

void Callbacks::onFailure(Operation const* operation, int rcode)
{
    std::unique_ptr<Callbacks> self(this);
    if (_failed) _failed(operation, rcode);
}

void Callbacks::onCancelled(Operation const*) { delete this; }

} // namespace DNS
