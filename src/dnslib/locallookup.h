#pragma once

#include "dnslib/lookup.h"

#include <memory>

// A lookup answered from the hosts table, without any traffic. It is due at
// once and ends at its first execution. Owned by the engine; the loop's
// thread only.

namespace DNS {

class Ip;

class LocalLookup : public Lookup {
public:
    // A name and type (A or AAAA). Throws what building the query throws.
    LocalLookup(Core* core, std::shared_ptr<Config> const& config, char const* name, int type, Handler* handler);
    // The reverse name of an address, type PTR.
    LocalLookup(Core* core, std::shared_ptr<Config> const& config, Ip const& ip, Handler* handler);
    ~LocalLookup() override;

    void cancel() override;
    bool scheduled() const override { return false; }
    bool finished() const override { return _handler == nullptr; }
    bool exhausted() const override { return true; }
    double delay(double) const override { return 0.0; }
    bool execute(double now) override;
};

} // namespace DNS
