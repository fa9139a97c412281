#pragma once

#include "dnslib/operation.h"
#include "dnslib/query.h"

#include <memory>

// A lookup as the engine (DNS::Core) sees it: a query with a schedule.
//
// The engine owns its lookups and asks them, from its timer, whether they
// are due and what to do. The predicates: scheduled() (not started yet),
// finished() (the handler was told, or the lookup cancelled), exhausted()
// (nothing more will be sent), delay() (seconds until due again),
// execute() (do what is due; true when that finished the lookup).
// The loop's thread only; not copyable.

namespace DNS {

class Bits;
class Config;
class Core;

class Lookup : public Operation {
public:
    // Builds the query; its errors propagate.
    Lookup(Core* core, std::shared_ptr<Config> const& config, Handler* handler, int opcode, char const* name, int type,
           Bits const& bits, unsigned char const* data = nullptr);
    ~Lookup() override;

    Query const& query() const override { return _query; }

    virtual bool scheduled() const = 0;
    virtual bool finished() const = 0;
    virtual bool exhausted() const = 0;
    virtual double delay(double now) const = 0;
    virtual bool execute(double now) = 0;

    // The engine is going away: drop every subscription, tell nobody, and
    // never touch the engine again.
    virtual void detach();

protected:
    // Takes the handler (null afterwards) and tells the engine that the
    // lookup no longer counts as in flight; call before telling the handler.
    Handler* take();

    Core* _core;
    std::shared_ptr<Config> _config;
    Query _query;

private:
    friend class Core;
    // Counted in the engine's lookups in flight.
    bool _counted = false;
};

} // namespace DNS
