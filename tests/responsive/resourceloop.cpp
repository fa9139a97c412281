/*
 * Runs an event loop under a time limit, finds an unused loopback port, and wires a download
 * client to the main loop.
 */
#include "resourceloop.h"

#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ResponsiveTest {

namespace {

struct Alarm : Quillmere::Event::TimerHandler {
    bool fired = false;
    void onExpired() override { fired = true; }
};

} // namespace

bool runUntil(Quillmere::Event::Loop& loop, std::function<bool()> const& done, double limit)
{
    Alarm alarm;
    Quillmere::Event::TimerWatcher timer(&alarm, limit);
    timer.start(loop.loop());
    while (!done() && !alarm.fired) loop.run(EVRUN_ONCE);
    // When done() comes true in the same round that fires the alarm, the answer is still false.
    return !alarm.fired;
}

uint16_t closedPort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname() reads
    // back; on failure port stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Each member uses earlier ones, so their declaration order in the header matters.
MainLoopClient::MainLoopClient()
    : loop(*Quillmere::Event::MainLoop::instance()), resolver(&loop, false),
      context(&loop, DNS::Ip("0.0.0.0"), resolver, nullptr), downloader(&context)
{
}

} // namespace ResponsiveTest
