#pragma once

#include "browse/context.h"
#include "dns/resolver.h"
#include "event/loop.h"
#include "responsive/downloader.h"

// The resources of a blocking conversion: a Downloader with a private event
// loop, a resolver on it (the system's resolver configuration and hosts
// file) and a download client of its own, bound to any local address,
// without a cache, within the deny and allow lists of the Restrictions it
// is made with.
//
// The conversion starts its loads, then calls run(), which drives the
// private loop on the calling thread until no download is outstanding
// (callbacks that start new loads keep it going). Downloads still
// outstanding when the object goes (run() was not called, or the loop had
// nothing left that could finish them) are cancelled then, and their
// callbacks run with an empty pointer from the destructor; loads asked for
// from inside those callbacks fail at once.
//
// Ownership: owns its loop, resolver and client. Threads: the thread that
// made it, only; run() must not be called from inside one of its own
// callbacks. Not copyable.

namespace Quillmere::Responsive {

class Restrictions;

class DefaultResources : public Downloader {
public:
    // A private client within `restrictions`. Throws the resolver's errors
    // when the system's resolver configuration cannot be read, and the
    // client's when its TLS context cannot be made.
    explicit DefaultResources(Restrictions const& restrictions);

    // Cancels what is outstanding (see above), then destroys the client,
    // the resolver and the loop, in that order.
    ~DefaultResources() override;

    // Runs the private loop until no download is outstanding; returns at
    // once when none is.
    void run() override;

    // The private loop and client (for a caller that drives the loop
    // itself, or sets further client options before loading).
    Event::Loop& loop() { return _loop; }
    Browse::Context& client() { return _client; }

private:
    Event::ThreadLoop _loop;
    Dns::Resolver _resolver;
    Browse::Context _client;
};

} // namespace Quillmere::Responsive
