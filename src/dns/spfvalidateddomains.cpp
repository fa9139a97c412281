/*
 * Finds which host names of a client's address point back to that address. start() asks for the
 * PTR names, onResolved() turns that answer into an address lookup per name, and an address answer
 * that holds the client's address adds its name to _names. _pending drives the flow: each callback
 * first takes its entry out with release() and ends in finish(), which hands out the list once
 * nothing is pending. Waiters run through the context's tick, not from inside a callback.
 */
#include "dns/spfvalidateddomains.h"

#include "dns/spfcontext.h"
#include "dnslib/extractor.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"
#include "dnslib/record.h"

#include <algorithm>
#include <string_view>
#include <strings.h>
#include <utility>

namespace Quillmere::Dns::Spf2 {

namespace {

// The view points into `name`. One trailing dot is dropped, so "example.com." and "example.com"
// compare alike.
std::string_view bare(char const* name)
{
    std::string_view view(name);
    if (!view.empty() && view.back() == '.') view.remove_suffix(1);
    return view;
}

// Whether `name` is `domain` or lies below it, ignoring case.
bool below(char const* name, char const* domain)
{
    std::string_view n = bare(name), d = bare(domain);
    // The empty name is the root, which every name lies below.
    if (d.empty()) return true;
    if (n.size() < d.size() || strncasecmp(n.data() + (n.size() - d.size()), d.data(), d.size()) != 0) return false;
    // The character before the matching tail must be a dot: for "example.com", "mail.example.com"
    // has one at index 4, while "badexample.com" has 'd' at index 2 and fails.
    return n.size() == d.size() || n[n.size() - d.size() - 1] == '.';
}

bool equal(char const* name, char const* domain)
{
    std::string_view n = bare(name), d = bare(domain);
    return n.size() == d.size() && strncasecmp(n.data(), d.data(), n.size()) == 0;
}

} // namespace

ValidatedDomains::ValidatedDomains(Context* context) : _context(context), _ip(&context->ip()) {}

ValidatedDomains::~ValidatedDomains()
{
    // Emptied first, so that an onCancelled() arriving from cancel() finds no entry in release()
    // and neither changes the vector being walked nor schedules waiters.
    std::vector<Pending> pending = std::move(_pending);
    _pending.clear();
    for (Pending const& entry : pending) entry.operation->cancel();
}

void ValidatedDomains::start()
{
    if (_started) return;
    _started = true;
    _pending.reserve(1); // a started lookup must find its place
    DNS::Operation* operation = nullptr;
    try {
        operation = _context->query(*_ip, this);
    } catch (...) {
        // no reverse lookup: no names
    }
    if (operation != nullptr) _pending.push_back(Pending{operation, std::string()});
}

void ValidatedDomains::wait(Waiter waiter)
{
    if (complete()) {
        _context->tick([this, waiter = std::move(waiter)] { waiter(*this); });
        return;
    }
    _waiting.push_back(std::move(waiter));
}

std::string const* ValidatedDomains::choose(char const* domain) const
{
    if (_names.empty()) return nullptr;
    // Equality is tried over all names first, so a later exact name beats an earlier one that lies
    // below the domain.
    for (std::string const& name : _names) {
        if (equal(name.c_str(), domain)) return &name;
    }
    for (std::string const& name : _names) {
        if (below(name.c_str(), domain)) return &name;
    }
    return &_names.front();
}

bool ValidatedDomains::covers(char const* target) const
{
    return std::any_of(_names.begin(), _names.end(), [target](std::string const& name) { return below(name.c_str(), target); });
}

void ValidatedDomains::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    Pending pending;
    if (!release(operation, pending)) return;
    try {
        if (pending.name.empty()) addresses(response);
        else validate(pending.name, response);
    } catch (...) {
        // an answer that cannot be used contributes no name
    }
    // Must follow addresses(): until its lookups are listed, _pending is empty and the list would
    // count as complete.
    finish();
}

void ValidatedDomains::addresses(DNS::Response const& response)
{
    std::vector<std::string> names;
    int count = response.records(ns_s_an);
    for (int index = 0; index < count && names.size() < Context::maximumNames; ++index) {
        try {
            DNS::Answer record(response, static_cast<size_t>(index));
            if (record.type() != ns_t_ptr) continue;
            DNS::PTR ptr(response, record);
            // An empty target is dropped, as an entry with an empty name would be taken for the
            // reverse lookup.
            if (*ptr.target() != '\0') names.emplace_back(ptr.target());
        } catch (...) {
            // an unreadable record names nothing
        }
    }
    int type = _ip->version() == 6 ? ns_t_aaaa : ns_t_a;
    // Room for every entry is made beforehand, so push_back cannot throw once a query is running
    // and leave it unlisted.
    _pending.reserve(_pending.size() + names.size());
    for (std::string& name : names) {
        DNS::Operation* started = nullptr;
        try {
            started = _context->query(name.c_str(), type, this);
        } catch (...) {
            // a name that cannot be asked is not validated
        }
        if (started != nullptr) _pending.push_back(Pending{started, std::move(name)});
    }
}

void ValidatedDomains::validate(std::string const& name, DNS::Response const& response)
{
    int type = _ip->version() == 6 ? ns_t_aaaa : ns_t_a;
    int count = response.records(ns_s_an);
    for (int index = 0; index < count; ++index) {
        try {
            DNS::Answer record(response, static_cast<size_t>(index));
            if (record.type() != type || DNS::Ip(record) != *_ip) continue;
        } catch (...) {
            continue;
        }
        // One matching address is enough; returning here keeps one answer from adding the same
        // name twice.
        _names.push_back(name);
        return;
    }
}

void ValidatedDomains::onFailure(DNS::Operation const* operation, int)
{
    Pending pending;
    if (release(operation, pending)) finish();
}

void ValidatedDomains::onCancelled(DNS::Operation const* operation)
{
    Pending pending;
    if (release(operation, pending)) finish();
}

bool ValidatedDomains::release(DNS::Operation const* operation, Pending& pending)
{
    auto found = std::find_if(_pending.begin(), _pending.end(), [operation](Pending const& entry) { return entry.operation == operation; });
    if (operation == nullptr || found == _pending.end()) return false;
    pending = std::move(*found);
    _pending.erase(found);
    return true;
}

void ValidatedDomains::finish()
{
    if (!complete()) return;
    std::vector<Waiter> waiting = std::move(_waiting);
    _waiting.clear();
    // From the loop: a user may end the whole check, and with it this list.
    for (Waiter& waiter : waiting) {
        _context->tick([this, waiter = std::move(waiter)] { waiter(*this); });
    }
}

} // namespace Quillmere::Dns::Spf2
