#include "dnslib/libev.h"
#include "dnslib/query.h"
#include "dnslib/tcp.h"
#include "event/loop.h"
#include "support/privileges.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Owner : DNS::Tcp::Handler {
    void onActive(DNS::Socket*) override { ++active; }
    void onUnused(DNS::Tcp*) override { ++unused; }
    int active = 0;
    int unused = 0;
};

// A name server that accepts a connection and never reads from it: the
// sender's queries pile up, and a send must never wait for room.
TEST(Tcp, SendsNeverBlock)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, "127.12.17.1", &address.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), false);
    Owner owner;
    DNS::Tcp tcp(&adapter, DNS::Ip("127.12.17.1"), &owner);
    for (int i = 0; i < 2000 && tcp.state() == DNS::Tcp::connecting; ++i) {
        ev_run(loop.loop(), EVRUN_NOWAIT);
        if (tcp.state() == DNS::Tcp::connecting) usleep(1000);
    }
    ASSERT_EQ(tcp.state(), DNS::Tcp::connected);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    std::string label(60, 'q');
    std::string name = label + "." + label + "." + label + "." + label;
    size_t sent = 0;
    while (tcp.pending() == 0 && sent < 100000) {
        DNS::Query query(0, name.c_str(), DNS::TYPE_TXT, DNS::BIT_RD);
        ASSERT_NE(tcp.send(query), nullptr);
        ++sent;
    }
    EXPECT_GT(tcp.pending(), 0u); // the kernel took no more: the rest waits
    EXPECT_EQ(tcp.state(), DNS::Tcp::connected);

    // Once the peer reads, the waiting bytes go out from the loop.
    std::vector<char> buffer(1 << 16);
    for (int i = 0; i < 100000 && tcp.pending() > 0; ++i) {
        if (recv(peer, buffer.data(), buffer.size(), MSG_DONTWAIT) < 0) usleep(100);
        ev_run(loop.loop(), EVRUN_NOWAIT);
    }
    EXPECT_EQ(tcp.pending(), 0u);
    close(peer);
    close(listener);
}

} // namespace
