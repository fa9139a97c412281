#pragma once

#include "dnslib/bits.h"
#include "dnslib/handler.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"

#include <arpa/nameser.h>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// A lookup that walks the search list: the name followed by each search
// domain, then the name itself, one step after the other, each step an
// ordinary lookup of the engine with this search as its handler.
//
// The caller hears once, for the whole walk: the first response with
// records of the asked type, or else that of the last step (replaced by the
// first empty answer of an earlier step when the last one says the name does
// not exist); a time-out or cancellation of a step ends the walk.
//
// A search owns itself and deletes itself after its report; the engine ends
// those still running when it goes. The loop's thread only.

namespace DNS {

class Config;
class Core;

class SearchLookup : public Operation, public Handler {
public:
    // Starts the first step that can be built; started() is false when none
    // could (the caller then deletes the search).
    SearchLookup(Core* core, std::shared_ptr<Config> const& config, ns_type type, Bits bits, char const* name,
                 Handler* handler);
    ~SearchLookup() override;

    // The query of the step now running.
    Query const& query() const override;
    void cancel() override;

    bool started() const { return _operation != nullptr; }

private:
    void onReceived(Operation const* operation, Response const& response) override;
    void onTimeout(Operation const* operation) override;
    void onCancelled(Operation const* operation) override;

    // Starts the next step that can be built; false when none is left.
    bool proceed();

    // Ends the search: the engine forgets it, the caller is told, the search
    // deletes itself.
    template <typename Report>
    void finish(Report const& report);

    Core* _core;
    std::shared_ptr<Config> _config;
    std::string _name;
    size_t _index = 0;
    int _type;
    Bits _bits;
    Operation* _operation = nullptr;
    std::optional<Response> _cached;
};

} // namespace DNS
