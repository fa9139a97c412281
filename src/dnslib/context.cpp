/*
 * Hands each lookup to the engine along with the context's current configuration. A context built
 * from a loop creates its own engine, while a copied context joins the engine of its source. The
 * overloads that take two callables wrap them in a Callbacks object and go through the handler
 * overloads.
 */
#include "dnslib/context.h"

#include "dnslib/config.h"
#include "dnslib/core.h"
#include "dnslib/ip.h"
#include "dnslib/operation.h"
#include "dnslib/resolvconf.h"

namespace DNS {

std::shared_ptr<Config> createConfig(bool system)
{
    if (!system) return std::make_shared<Config>();
    return std::make_shared<Config>(ResolvConf("/etc/resolv.conf", false));
}

Context::Context(Loop* loop, bool system) : Context(loop, createConfig(system)) {}

// The Config made here also loads /etc/hosts, its default argument, and throws when that file
// cannot be opened.
Context::Context(Loop* loop, ResolvConf const& resolvconf) : Context(loop, std::make_shared<Config>(resolvconf)) {}

Context::Context(Loop* loop, std::shared_ptr<Config> const& config)
    : _core(std::make_shared<Core>(loop)), _config(config), _bits(BIT_RD)
{
}

// The Config is copied by value, so a name server appended to one context's configuration does not
// appear in the other's.
Context::Context(Context const& that)
    : _core(that._core), _config(std::make_shared<Config>(*that._config)), _bits(that._bits)
{
}

Context::~Context() = default;

void Context::reset(bool system)
{
    _config = createConfig(system);
    _bits = BIT_RD;
}

Operation* Context::query(char const* name, ns_type type, Bits const& bits, Handler* handler)
{
    return _core->query(_config, name, type, bits, handler);
}

Operation* Context::query(Ip const& ip, Bits const& bits, Handler* handler) { return _core->query(_config, ip, bits, handler); }

Operation* Context::query(char const* name, ns_type type, Bits const& bits, Callbacks::Resolved const& resolved,
                          Callbacks::Failed const& failed)
{
    auto callbacks = std::make_unique<Callbacks>(resolved, failed);
    // The unique_ptr keeps ownership during the call, so the callbacks are freed if it throws or
    // returns null. They are released only once a lookup exists to call them.
    Operation* operation = query(name, type, bits, callbacks.get());
    if (operation != nullptr) callbacks.release(); // deletes itself after its callback
    return operation;
}

Operation* Context::query(Ip const& ip, Bits const& bits, Callbacks::Resolved const& resolved, Callbacks::Failed const& failed)
{
    auto callbacks = std::make_unique<Callbacks>(resolved, failed);
    Operation* operation = query(ip, bits, callbacks.get());
    if (operation != nullptr) callbacks.release();
    return operation;
}

} // namespace DNS
