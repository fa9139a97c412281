#pragma once

#include "dnslib/handler.h"

#include <functional>
#include <string>
#include <vector>

// The validated domain names of an SPF check's client (RFC 7208 section
// 5.5), which the ptr mechanism and the p macro use: the names of the
// client address's PTR records whose own address records (A for an IPv4
// client, AAAA for IPv6) hold the client address.
//
// One reverse lookup, then an address lookup for each of the first 10 PTR
// names (the rest are ignored: the client's owner controls them), all in
// parallel. A lookup that fails, times out or brings an unreadable answer
// contributes no name; the list is complete when nothing is pending, also
// when it is empty. Names are in the order in which their answers arrived.
//
// Ownership: made and owned by the check's Context, which it must not
// outlive; destroying it cancels its pending lookups and drops the users
// still waiting. Thread safety: the check's loop thread only. Not copyable.

namespace DNS {
class Ip;
class Operation;
class Response;
}

namespace Quillmere::Dns::Spf2 {

class Context;

class ValidatedDomains final : public DNS::Handler {
public:
    using Waiter = std::function<void(ValidatedDomains const&)>;

    explicit ValidatedDomains(Context* context);
    ValidatedDomains(ValidatedDomains const&) = delete;
    ValidatedDomains& operator=(ValidatedDomains const&) = delete;
    ~ValidatedDomains();

    // Starts the reverse lookup (once). One that cannot be started leaves
    // the list complete and empty.
    void start();

    // Hands the list to `waiter` from the loop once it is complete.
    void wait(Waiter waiter);

    bool complete() const { return _pending.empty() && _started; }
    std::vector<std::string> const& names() const { return _names; }

    // The name that the macro letter p stands for with the record of
    // `domain`: the first name equal to it (ignoring case), else the first
    // name below it, else the first name; null when there are none.
    std::string const* choose(char const* domain) const;

    // Whether some name is `target` or lies below it (ignoring case and a
    // trailing dot).
    bool covers(char const* target) const;

    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override;
    void onFailure(DNS::Operation const* operation, int rcode) override;
    void onCancelled(DNS::Operation const* operation) override;

private:
    struct Pending {
        DNS::Operation* operation = nullptr;
        std::string name; // empty for the reverse lookup
    };

    // Starts the address lookups of the names of a PTR answer.
    void addresses(DNS::Response const& response);
    // Keeps `name` when the answer holds the client address.
    void validate(std::string const& name, DNS::Response const& response);
    // Removes a pending lookup into `pending`; false when it is none of them.
    bool release(DNS::Operation const* operation, Pending& pending);
    // Delivers the list to the waiting users when nothing is pending.
    void finish();

    Context* _context;
    DNS::Ip const* _ip;
    std::vector<std::string> _names;
    std::vector<Pending> _pending;
    std::vector<Waiter> _waiting;
    bool _started = false;
};

} // namespace Quillmere::Dns::Spf2
