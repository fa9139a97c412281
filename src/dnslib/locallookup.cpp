/*
 * Ends a lookup at its first execution with an answer from the configuration's hosts table.
 * execute and cancel both begin with take, which clears the handler and so marks the lookup
 * finished; whichever comes second finds no handler and does nothing. What the handler throws is
 * caught and reported here, so it does not reach the caller.
 */
#include "dnslib/locallookup.h"

#include "dnslib/config.h"
#include "dnslib/core.h"
#include "dnslib/handler.h"
#include "dnslib/request.h"
#include "dnslib/reverse.h"
#include "event/failure.h"

namespace DNS {

LocalLookup::LocalLookup(Core* core, std::shared_ptr<Config> const& config, char const* name, int type, Handler* handler)
    : Lookup(core, config, handler, ns_o_query, name, type, BIT_RD)
{
}

LocalLookup::LocalLookup(Core* core, std::shared_ptr<Config> const& config, Ip const& ip, Handler* handler)
    : LocalLookup(core, config, Reverse(ip), ns_t_ptr, handler)
{
}

LocalLookup::~LocalLookup()
{
    // Destruction delivers no outcome: the handler is dropped uncalled, and finished() is already
    // true when the core is told.
    _handler = nullptr;
    if (_core != nullptr) _core->release(this);
}

bool LocalLookup::execute(double)
{
    if (_handler == nullptr) return false;
    // Taken before the callback, so a handler that cancels this lookup from inside it does not get
    // a second outcome.
    Handler* handler = take();
    try {
        Request request(_query);
        _config->hosts().notify(request, handler, this);
    } catch (...) {
        Quillmere::Event::reportException("DNS lookup handler");
    }
    return true;
}

void LocalLookup::cancel()
{
    if (_handler == nullptr) return;
    Handler* handler = take();
    try {
        handler->onCancelled(this);
    } catch (...) {
        Quillmere::Event::reportException("DNS lookup handler");
    }
}

} // namespace DNS
