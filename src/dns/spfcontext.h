#pragma once

#include "dns/registry.h"
#include "dnslib/callbacks.h"
#include "dnslib/ip.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

// The shared state of one SPF check (RFC 7208): the resolver that every
// query goes to, the loop the check runs on, the identities that macros
// expand to, the check's counters and limits, and the client's validated
// domain names once they have been looked up.
//
// Limits (RFC 7208 section 4.6.4), over the whole check with every include
// and redirect: at most 10 terms that query DNS (a, mx, ptr, exists,
// include, redirect), at most 2 void lookups (a name that does not exist,
// or an answer without records of the asked type, for the queries of a, mx
// and exists), and at most 10 exchangers for one mx mechanism; a term that
// goes past one of these reports permerror. Of the client's PTR names only
// the first 10 are tried, the rest are ignored.
//
// Ownership: made by the starter of a check and held through a
// std::shared_ptr until the check has reported; lookups, terms and tasks
// keep plain pointers. What the check has waiting for the resolver (record
// lookups, the queries of terms) is listed in the context's in-flight
// registry. Destroying the context drops its tasks that have not run,
// cancels its own validated-domain lookups and ends whatever is still
// listed. It does not own the resolver or the loop, which must outlive it.
//
// A context enrolled in a resolver's registry (registry.h) is abandoned
// when that resolver goes first: it lets go of the resolver, drops its
// tasks and validated-domain lookups and ends everything in flight, so the
// check reports nothing and frees all it holds.
//
// Thread safety: the loop's thread only. Not copyable.

namespace DNS {
class Context;
class Handler;
class Operation;
}

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Dns::Spf2 {

class Procedure;
class Tick;
class ValidatedDomains;

// What every check's context is to its users.
class Resolver {
public:
    virtual ~Resolver() = default;
};

class Context : public Resolver, public std::enable_shared_from_this<Context>, private Internal::Registered {
public:
    static constexpr size_t maximumTerms = 10;
    static constexpr size_t maximumVoids = 2;
    static constexpr size_t maximumExchangers = 10;
    static constexpr size_t maximumNames = 10;

    // `core` is the resolver of every query (null: no query can be
    // started, which suits expanding macros alone), `loop` the loop of every
    // task. `hostname` is the host performing the check (macro letter r),
    // `ip` the client (i, c, v), `helo` its HELO name (h; null counts as
    // empty), `sender` the envelope sender (s, l, o); an empty or null sender
    // becomes "postmaster@" and the HELO name, and one without a local part
    // ("@example.com") gets "postmaster" as its local part.
    // Throws std::invalid_argument when `hostname` is null.
    Context(DNS::Context* core, Event::Loop* loop, char const* hostname, DNS::Ip const& ip, char const* helo, char const* sender);
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;
    ~Context() override;

    // Joins a resolver's registry, to be abandoned when it goes.
    using Internal::Registered::enroll;

    // Null once abandoned.
    DNS::Context* core() const { return _core; }
    Event::Loop* loop() const { return _loop; }
    std::string const& hostname() const { return _hostname; }
    DNS::Ip const& ip() const { return _ip; }
    std::string const& helo() const { return _helo; }
    std::string const& sender() const { return _sender; }

    // DNS queries started, DNS-querying terms begun and void lookups met so
    // far.
    size_t lookups() const { return _lookups; }
    size_t terms() const { return _terms; }
    size_t voids() const { return _voids; }

    // Starts a query with the resolver's default header bits and counts it;
    // null (nothing counted) when the resolver refuses the name or there is
    // none. The handler of a query should be listed in inflight() while it
    // waits; the callables of the second form are.
    // The resolver's exceptions propagate.
    DNS::Operation* query(char const* name, int type, DNS::Handler* handler);
    DNS::Operation* query(char const* name, int type, DNS::Callbacks::Resolved const& resolved, DNS::Callbacks::Failed const& failed);
    // The reverse lookup of an address.
    DNS::Operation* query(DNS::Ip const& ip, DNS::Handler* handler);

    // Counts a DNS-querying term that starts; false when it is one too many.
    bool term();
    // Counts a void lookup; false when it is one too many.
    bool voided();

    // Runs `task` once, from the loop at its next idle moment.
    void tick(std::function<void()> task);

    // Tells `procedure` the result from the loop's next idle moment.
    void report(Procedure* procedure, char const* result);

    // Hands the client's validated-domain list to `callback` from the loop
    // once it is complete; the first call starts the lookups (one reverse
    // lookup, then an address lookup per name), later ones reuse them. The
    // list passed lives as long as the context.
    void domains(std::function<void(ValidatedDomains const&)> callback);

    // What the check has waiting for the resolver, ended with the context.
    Internal::Registry* inflight() { return &_inflight; }

private:
    friend class Tick;

    // The resolver is going: let go of it and end everything in flight.
    void discard() noexcept override;
    // Drops the tasks that have not run.
    void drop() noexcept;

    DNS::Context* _core;
    size_t _lookups = 0;
    Event::Loop* _loop;
    std::string _hostname;
    DNS::Ip _ip;
    std::string _helo;
    std::string _sender;
    std::unique_ptr<ValidatedDomains> _domains;
    size_t _terms = 0;
    size_t _voids = 0;
    // Tasks that have not run yet.
    std::list<Tick*> _ticks;
    // Last, so it is emptied first when the context goes.
    Internal::Registry _inflight;
};

} // namespace Quillmere::Dns::Spf2
