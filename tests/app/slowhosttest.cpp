// A slow picture host, end to end: one daemon, many requests at once, each
// with a picture of its own on one host that answers only when the test
// lets it. The daemon runs at most two downloads at once to the host; the
// requests whose deadline passes while their downloads wait in the host's
// queue are answered with the deadline, and their downloads are dropped:
// the host never hears of them, and never sees more than two connections
// of the daemon at once.

#include "servicefixture.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using AppTest::fixture;
using AppTest::isMessage;
using AppTest::picture;
using AppTest::ServiceTest;
using AppTest::spacers;

namespace {

// The picture host: HTTP/1.1 with kept-alive connections on 127.0.0.1, on a
// thread of its own. It answers the first `quick` GETs it gets (in the
// order they come) at once and holds every later one until release(). It
// records the target of every GET, and counts the connections open at
// once: a connection counts from its accept until the server reads its
// end (its client closed it). Safe from any thread.
class SlowHost {
public:
    SlowHost(std::string picture, size_t quick)
        : _picture(std::move(picture)), _quick(quick), _listener(TestSupport::listenOnLoopback(64))
    {
        // Accepted until none is left, so never waited for.
        ::fcntl(_listener.socket, F_SETFL, ::fcntl(_listener.socket, F_GETFL) | O_NONBLOCK);
        _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        _thread = std::thread([this] { serve(); });
    }

    SlowHost(SlowHost const&) = delete;
    SlowHost& operator=(SlowHost const&) = delete;

    ~SlowHost()
    {
        _stop = true;
        wake();
        _thread.join();
        for (Peer const& peer : _peers) ::close(peer.fd);
        ::close(_listener.socket);
        ::close(_wake);
    }

    std::string url(std::string const& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_listener.port) + path;
    }

    uint16_t port() const { return _listener.port; }

    // Answers every held GET, and every later one at once.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _released = true;
        }
        wake();
    }

    // The targets of the GETs so far, in the order they came.
    std::vector<std::string> gets() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _gets;
    }

    // GETs that wait for release().
    size_t held() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _held;
    }

    // Connections open now, and the most that were ever open at once.
    size_t open() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _open;
    }
    size_t peak() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _peak;
    }

private:
    struct Peer {
        int fd;
        std::string input;
        // Targets of requests read and not yet answered, in order.
        std::vector<std::string> waiting;
        // How many of them may be answered.
        size_t answerable = 0;
    };

    void wake()
    {
        uint64_t const one = 1;
        (void)!::write(_wake, &one, sizeof one);
    }

    void serve()
    {
        while (!_stop) {
            std::vector<pollfd> fds{{_wake, POLLIN, 0}, {_listener.socket, POLLIN, 0}};
            for (Peer const& peer : _peers) fds.push_back({peer.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
            uint64_t count = 0;
            (void)!::read(_wake, &count, sizeof count);
            // Ends first: a client that closed one connection before it made
            // the next is never counted with both open.
            for (size_t index = 0; index < _peers.size();) {
                if (fds[index + 2].revents == 0 || read(_peers[index])) {
                    ++index;
                    continue;
                }
                ::close(_peers[index].fd);
                _peers.erase(_peers.begin() + static_cast<std::ptrdiff_t>(index));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(index) + 2);
                std::lock_guard<std::mutex> lock(_mutex);
                --_open;
            }
            if (fds[1].revents != 0) accept();
            for (Peer& peer : _peers) answer(peer);
        }
    }

    void accept()
    {
        for (;;) {
            int const fd = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            _peers.push_back(Peer{fd, {}, {}, 0});
            std::lock_guard<std::mutex> lock(_mutex);
            _peak = std::max(_peak, ++_open);
        }
    }

    // Reads what came; false once the client has ended the connection.
    bool read(Peer& peer)
    {
        char buffer[4096];
        for (;;) {
            ssize_t const got = ::recv(peer.fd, buffer, sizeof buffer, 0);
            if (got == 0) return false;
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            peer.input.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = peer.input.find("\r\n\r\n")) != std::string::npos;) {
                std::string const head = peer.input.substr(0, end);
                peer.input.erase(0, end + 4);
                std::string const target = Testing::requestTarget(head);
                peer.waiting.push_back(target);
                std::lock_guard<std::mutex> lock(_mutex);
                _gets.push_back(target);
                if (_gets.size() <= _quick) ++peer.answerable;
                else ++_held;
            }
        }
    }

    void answer(Peer& peer)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_released) {
                _held -= peer.waiting.size() - peer.answerable;
                peer.answerable = peer.waiting.size();
            }
        }
        // Answers go out in the order their requests came.
        for (; peer.answerable > 0; --peer.answerable) {
            peer.waiting.erase(peer.waiting.begin());
            std::string const response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                         std::to_string(_picture.size()) + "\r\n\r\n" + _picture;
            // A small answer on loopback: the socket takes it whole.
            (void)!::send(peer.fd, response.data(), response.size(), MSG_NOSIGNAL);
        }
    }

    std::string const _picture;
    size_t const _quick;
    TestSupport::LoopbackListener _listener;
    int _wake = -1;
    std::atomic<bool> _stop{false};
    // The server thread's own.
    std::vector<Peer> _peers;
    mutable std::mutex _mutex;
    std::vector<std::string> _gets;
    size_t _held = 0;
    size_t _open = 0;
    size_t _peak = 0;
    bool _released = false;
    std::thread _thread;
};

// The request of a picture path "/<id>.png".
std::string idOf(std::string const& path) { return path.substr(1, path.size() - 5); }

} // namespace

// Eight requests at once, each with a picture of its own on one slow host
// that answers the first three GETs and holds the rest: two downloads then
// wait on the host, and three wait in the daemon's queue for that host. A
// request of spacers keeps the daemon's loop busy while the deadline ends
// the five, so that their downloads are ended only once all five have
// ended: those under way are closed, and the place each frees never goes to
// a download of an ended request. The host never hears of the three that
// waited, never sees more than two connections of the daemon at once, and
// a request sent afterwards gets its picture, the only GET after the
// deadline.
TEST_F(ServiceTest, DownloadsOfEndedRequestsLeaveTheHostsQueueUnsent)
{
    SlowHost host(fixture("image/gradient.png"), 3);
    std::string const allowed = "127.0.0.1:" + std::to_string(host.port());
    // Room for the spacers, whose build is charged far beyond the default
    // memory limit.
    auto const daemon =
        start(100, {"--request-timeout", "6", "--memory-limit", "8G", "--download-whitelist", allowed});
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back("r" + std::to_string(i));
        send(picture(host.url("/" + ids.back() + ".png")), ids.back());
    }
    // Three answered and two held: no place is left for another GET.
    ASSERT_TRUE(runUntil([&] { return host.held() == 2; })) << daemon->errors();
    std::vector<std::string> const sent = host.gets();
    ASSERT_EQ(sent.size(), 5u);
    std::vector<std::string> quick;
    for (size_t i = 0; i < 3; ++i) quick.push_back(idOf(sent[i]));
    ASSERT_TRUE(answered(quick)) << daemon->errors();
    for (std::string const& id : quick) EXPECT_TRUE(isMessage(replies(id).at(0))) << id;
    send(spacers(), "busy");

    // The five end at their deadline, where the broker connection is served.
    std::set<std::string> const asked(sent.begin(), sent.end());
    std::vector<std::string> ended;
    for (std::string const& id : ids) {
        if (std::find(quick.begin(), quick.end(), id) == quick.end()) ended.push_back(id);
    }
    ASSERT_TRUE(answered(ended, 60)) << daemon->errors();
    size_t waited = 0;
    for (std::string const& id : ended) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 6 seconds") << id;
        if (asked.count("/" + id + ".png") == 0) ++waited;
    }
    EXPECT_EQ(waited, 3u);
    // The downloads under way end with their requests, once the daemon's
    // loop is free again (the spacers take it as long as they take here).
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    EXPECT_TRUE(runUntil([&] { return host.open() == 0; }, 300)) << host.open();
    host.release();
    send(picture(host.url("/after.png")), "after");
    ASSERT_TRUE(answered({"after"}, 60)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("after").at(0)));
    std::vector<std::string> expected = sent;
    expected.push_back("/after.png");
    EXPECT_EQ(host.gets(), expected);
    EXPECT_LE(host.peak(), 2u);
}
