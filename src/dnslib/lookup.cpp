/*
 * Holds what lookups share: the query, the configuration and the links to handler and core, which
 * take and detach cut.
 */
#include "dnslib/lookup.h"

#include "dnslib/core.h"

namespace DNS {

Lookup::Lookup(Core* core, std::shared_ptr<Config> const& config, Handler* handler, int opcode, char const* name, int type,
               Bits const& bits, unsigned char const* data)
    : Operation(handler), _core(core), _config(config), _query(opcode, name, type, bits, data)
{
}

Lookup::~Lookup() = default;

Handler* Lookup::take()
{
    // The member is cleared before the core is told, so release meets a lookup without a handler;
    // the caller gets the pointer for its one callback.
    Handler* handler = _handler;
    _handler = nullptr;
    if (_core != nullptr) _core->release(this);
    return handler;
}

void Lookup::detach()
{
    // With both links gone, a later take() returns null and leaves the core alone.
    _handler = nullptr;
    _core = nullptr;
}

} // namespace DNS
