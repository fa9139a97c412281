#pragma once

#include "browse/context.h"
#include "dns/resolver.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "responsive/downloader.h"

namespace AppTest {

// What an operation that a test starts itself loads through: on the
// process's loop, without the machine's resolver.
struct LoadService {
    LoadService()
        : resolver(Quillmere::Event::MainLoop::instance(), false),
          context(Quillmere::Event::MainLoop::instance(), DNS::Ip("0.0.0.0"), resolver, nullptr),
          downloader(&context)
    {
    }

    Quillmere::Dns::Resolver resolver;
    Quillmere::Browse::Context context;
    Quillmere::Responsive::Downloader downloader;
};

} // namespace AppTest
