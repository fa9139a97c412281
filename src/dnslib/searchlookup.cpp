/*
 * Runs one lookup as a chain of engine lookups, of which one at a time is current. proceed()
 * builds the next name and starts it; onReceived() either calls it again or ends the walk with an
 * answer. Each ending goes through finish(), which reports and then deletes the object, so no
 * member may be touched after it. Reports from an operation other than the current one are
 * ignored.
 */
#include "dnslib/searchlookup.h"

#include "dnslib/config.h"
#include "dnslib/core.h"
#include "event/failure.h"

#include <stdexcept>

namespace DNS {

namespace {

// Marks that the name itself has been taken as the last candidate, which ends the loop in
// proceed().
constexpr size_t bare = static_cast<size_t>(-1);

} // namespace

SearchLookup::SearchLookup(Core* core, std::shared_ptr<Config> const& config, ns_type type, Bits bits, char const* name,
                           Handler* handler)
    : Operation(handler), _core(core), _config(config), _name(name), _type(type), _bits(bits)
{
    _core->adopt(this);
    proceed();
}

SearchLookup::~SearchLookup()
{
    // finish() clears the pointer after its own forget(), so the engine is not told twice.
    if (_core != nullptr) _core->forget(this);
}

Query const& SearchLookup::query() const { return _operation->query(); }

bool SearchLookup::proceed()
{
    while (_index != bare) {
        std::string name;
        if (_index < _config->searchpaths() && !_config->searchpath(_index).empty()) {
            name = _name + "." + _config->searchpath(_index);
            ++_index;
        } else {
            // An empty search domain ends the list: the name itself is next.
            name = _name;
            _index = bare;
        }
        Operation* operation = nullptr;
        try {
            operation = _core->query(_config, name.c_str(), static_cast<ns_type>(_type), _bits, this);
        } catch (std::runtime_error const&) {
            // a step that cannot be built is skipped
        }
        if (operation != nullptr) {
            _operation = operation;
            return true;
        }
    }
    return false;
}

template <typename Report>
void SearchLookup::finish(Report const& report)
{
    // The handler is cleared before the report, so a cancel() or a further step report arriving
    // during the callback returns at once.
    Handler* handler = _handler;
    _handler = nullptr;
    _core->forget(this);
    _core = nullptr;
    try {
        if (handler != nullptr) report(handler);
    } catch (...) {
        Quillmere::Event::reportException("DNS lookup handler");
    }
    delete this; // a search owns itself
}

void SearchLookup::onReceived(Operation const* operation, Response const& response)
{
    if (operation != _operation || _handler == nullptr) return;
    int rcode = response.rcode();
    // When no step is left, `_index` is already `bare`, so the second proceed() below also returns
    // false and the walk ends.
    if (rcode == ns_r_nxdomain && proceed()) return;
    if (response.records(ns_s_an, static_cast<unsigned short>(_type), ns_c_in) == 0) {
        if (proceed()) {
            // Keep the first empty answer: the name exists, just without data.
            if (!_cached && rcode == 0) _cached.emplace(response);
            return;
        }
    }
    if (rcode == ns_r_nxdomain && _cached) {
        Response cached(*_cached);
        finish([&](Handler* handler) { handler->onReceived(this, cached); });
    } else {
        finish([&](Handler* handler) { handler->onReceived(this, response); });
    }
}

void SearchLookup::onTimeout(Operation const* operation)
{
    if (operation != _operation || _handler == nullptr) return;
    finish([&](Handler* handler) { handler->onTimeout(this); });
}

void SearchLookup::onCancelled(Operation const* operation)
{
    if (operation != _operation || _handler == nullptr) return;
    finish([&](Handler* handler) { handler->onCancelled(this); });
}

void SearchLookup::cancel()
{
    if (_handler == nullptr || _operation == nullptr) return;
    _operation->cancel(); // reports back through onCancelled, which ends the search
}

} // namespace DNS
