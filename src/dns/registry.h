#pragma once

#include <cstddef>

// How a resolver reclaims the lookups it started when it goes first.
//
// Destroying a resolver's engine ends its lookups without any callback, so
// an object that owns itself until its lookup reports (a job, an SPF check)
// would never hear of it and stay allocated. Such an object enrolls in its
// resolver's Registry while it waits; the resolver's destructor abandons
// every object still enrolled, before the engine goes: the object is
// discarded and ends without reporting anything.
//
// An object leaves the registry when it is destroyed, and before it calls
// out into user code for its report: a handler may destroy the resolver from
// its callback, and the registry must not then end the object that is
// calling it.
//
// Ownership: the registry does not own its entries; an entry does not own
// the registry, which must outlive its enrollment. Thread safety: the
// resolver's loop thread only. Not copyable.

namespace Quillmere::Dns::Internal {

class Registry;

class Registered {
public:
    Registered(Registered const&) = delete;
    Registered& operator=(Registered const&) = delete;

    // Joins `registry` (nothing when null), leaving any other first.
    void enroll(Registry* registry) noexcept;

    // Leaves the registry it is in, if any.
    void leave() noexcept;

protected:
    Registered() = default;
    // Leaves the registry.
    virtual ~Registered();

private:
    friend class Registry;

    // The resolver is going: end without any report, and without any call
    // into the resolver that would start something new. Called after the
    // entry has left the registry.
    virtual void discard() noexcept = 0;

    Registry* _registry = nullptr;
    Registered* _previous = nullptr;
    Registered* _next = nullptr;
};

class Registry {
public:
    Registry() = default;
    Registry(Registry const&) = delete;
    Registry& operator=(Registry const&) = delete;
    // Abandons every entry still enrolled.
    ~Registry();

    // Discards every entry, in the order they enrolled; entries that enroll
    // meanwhile are discarded too.
    void abandon() noexcept;

    // Entries enrolled now.
    size_t size() const { return _size; }

private:
    friend class Registered;

    Registered* _first = nullptr;
    Registered* _last = nullptr;
    size_t _size = 0;
};

} // namespace Quillmere::Dns::Internal
