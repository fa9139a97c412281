#pragma once

// Loop helpers of the resource loading tests: running an event loop until
// something happened, with a limit so that a test fails instead of hanging,
// and the download client on the process's main loop.

#include "browse/context.h"
#include "dns/resolver.h"
#include "event/loop.h"
#include "responsive/downloader.h"

#include <cstdint>
#include <functional>

namespace ResponsiveTest {

// Runs `loop` until `done` holds; false when `limit` seconds passed first.
bool runUntil(Quillmere::Event::Loop& loop, std::function<bool()> const& done, double limit = 20.0);

// A port of 127.0.0.1 on which nothing listens (taken and given back).
uint16_t closedPort();

// The service's arrangement on the main loop: a resolver without the
// machine's configuration (the tests load from address literals only), a
// download client bound to any local address, and the downloader over it.
struct MainLoopClient {
    MainLoopClient();

    Quillmere::Event::Loop& loop;
    Quillmere::Dns::Resolver resolver;
    Quillmere::Browse::Context context;
    Quillmere::Responsive::Downloader downloader;
};

} // namespace ResponsiveTest
