// A slow picture host, end to end: one daemon, many requests at once, each
// with a picture of its own on one host that answers only when the test
// lets it, or a fixed time after each GET. The daemon runs at most two
// downloads at once to the host; the requests whose deadline passes while
// their downloads wait in the host's queue are answered with the deadline,
// and their downloads are dropped, as are those of requests with less time
// left than the host has shown it takes to answer: the host never hears of
// them, and never sees more than two connections of the daemon at once.

#include "servicefixture.h"
#include "amqp/envelope.h"
#include "amqp/numericfield.h"
#include "amqp/table.h"
#include "rabbit/apprpcserver.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
using AppTest::sample;
using AppTest::ServiceTest;

namespace {

// The picture host: HTTP/1.1 with kept-alive connections on 127.0.0.1, on a
// thread of its own. It answers the first `quick` GETs it gets (in the
// order they come) at once and holds every later one until release() (or
// releaseOne()); or, made with a delay, answers every GET that long after
// it came. It records the target of every GET, and counts the connections
// open at once: a connection counts from its accept until the server reads
// its end (its client closed it); ends are read before each accept, and one
// connection is accepted at a time, so that one the client made after it
// closed another is never counted beside it. Safe from any thread.
class SlowHost {
public:
    using Clock = std::chrono::steady_clock;

    SlowHost(std::string picture, size_t quick) : SlowHost(std::move(picture), quick, Clock::duration::max()) {}
    SlowHost(std::string picture, Clock::duration delay) : SlowHost(std::move(picture), 0, delay) {}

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

    // Answers the GET held longest; later ones are held still.
    void releaseOne()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_freed;
        }
        wake();
    }

    // The targets of the GETs so far, in the order they came.
    std::vector<std::string> gets() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _gets;
    }

    // The same once the server has read everything that had come to it by
    // this call.
    std::vector<std::string> getsRead()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        uint64_t const round = ++_asked;
        wake();
        _roundDone.wait(lock, [&] { return _done >= round; });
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
    SlowHost(std::string picture, size_t quick, Clock::duration delay)
        : _picture(std::move(picture)), _quick(quick), _delay(delay), _listener(TestSupport::listenOnLoopback(64))
    {
        // Accepted until none is left, so never waited for.
        ::fcntl(_listener.socket, F_SETFL, ::fcntl(_listener.socket, F_GETFL) | O_NONBLOCK);
        _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        _thread = std::thread([this] { serve(); });
    }

    // A GET read and not yet answered: when it may be (max(): held), and
    // its place among all GETs.
    struct Pending {
        Clock::time_point due;
        size_t number;
    };

    struct Peer {
        int fd;
        std::string input;
        // In the order they came on the connection.
        std::vector<Pending> waiting;
    };

    void wake()
    {
        uint64_t const one = 1;
        (void)!::write(_wake, &one, sizeof one);
    }

    void serve()
    {
        while (!_stop) {
            // A round asked for looks without waiting; else until the next
            // GET is due, or something comes.
            uint64_t asked = 0;
            int timeout = 1000;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                asked = _asked;
                free();
                Clock::time_point const now = Clock::now();
                for (Peer const& peer : _peers) {
                    if (peer.waiting.empty() || peer.waiting.front().due == Clock::time_point::max()) continue;
                    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(peer.waiting.front().due - now);
                    timeout = std::clamp(static_cast<int>(wait.count()), 0, timeout);
                }
                if (_asked > _done) timeout = 0;
            }
            std::vector<pollfd> fds{{_wake, POLLIN, 0}, {_listener.socket, POLLIN, 0}};
            for (Peer const& peer : _peers) fds.push_back({peer.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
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
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _done = asked;
            }
            _roundDone.notify_all();
        }
        // Nobody waits for a round that never comes.
        std::lock_guard<std::mutex> lock(_mutex);
        _done = UINT64_MAX;
        _roundDone.notify_all();
    }

    // The oldest connection that waits: it was made before the look that
    // found it, so the ends its client sent before it were read in the same
    // round. Those made later wait for the next round.
    void accept()
    {
        int const fd = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        _peers.push_back(Peer{fd, {}, {}});
        std::lock_guard<std::mutex> lock(_mutex);
        _peak = std::max(_peak, ++_open);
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
                std::lock_guard<std::mutex> lock(_mutex);
                Clock::time_point due = Clock::now();
                if (_delay != Clock::duration::max()) due += _delay;
                else if (_gets.size() >= _quick && !_released) due = Clock::time_point::max();
                if (due == Clock::time_point::max()) ++_held;
                peer.waiting.push_back(Pending{due, _gets.size()});
                _gets.push_back(target);
            }
        }
    }

    // The GETs released one by one so far, made due. REQUIRES: the mutex
    // is held.
    void free()
    {
        for (; _freed > 0 && _held > 0; --_freed, --_held) {
            Pending* oldest = nullptr;
            for (Peer& peer : _peers) {
                for (Pending& pending : peer.waiting) {
                    if (pending.due == Clock::time_point::max() && (!oldest || pending.number < oldest->number))
                        oldest = &pending;
                }
            }
            if (oldest == nullptr) break;
            oldest->due = Clock::now();
        }
    }

    void answer(Peer& peer)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            free();
            if (_released) {
                for (Pending& pending : peer.waiting) {
                    if (pending.due != Clock::time_point::max()) continue;
                    pending.due = Clock::now();
                    --_held;
                }
            }
        }
        // Answers go out in the order their requests came.
        while (!peer.waiting.empty() && peer.waiting.front().due <= Clock::now()) {
            peer.waiting.erase(peer.waiting.begin());
            std::string const response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                         std::to_string(_picture.size()) + "\r\n\r\n" + _picture;
            // A small answer on loopback: the socket takes it whole.
            (void)!::send(peer.fd, response.data(), response.size(), MSG_NOSIGNAL);
        }
    }

    std::string const _picture;
    size_t const _quick;
    Clock::duration const _delay;
    TestSupport::LoopbackListener _listener;
    int _wake = -1;
    std::atomic<bool> _stop{false};
    // The server thread's own.
    std::vector<Peer> _peers;
    mutable std::mutex _mutex;
    // Rounds of the server asked for by getsRead(), and the last of them a
    // round has done.
    uint64_t _asked = 0;
    uint64_t _done = 0;
    std::condition_variable _roundDone;
    std::vector<std::string> _gets;
    size_t _held = 0;
    // Held GETs released one by one, and not yet made due.
    size_t _freed = 0;
    size_t _open = 0;
    size_t _peak = 0;
    bool _released = false;
    std::thread _thread;
};

// The request of a picture path "/<id>.png".
std::string idOf(std::string const& path) { return path.substr(1, path.size() - 5); }

// A request `id` of `body` whose time began `ago` before now: handed on by
// another consumer, it carries the time of its first delivery.
AMQP::Envelope startedAgo(std::string const& body, std::string const& id, std::string const& replyTo,
                          std::chrono::seconds ago)
{
    auto const first = std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::system_clock::now() - ago).time_since_epoch());
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setCorrelationID(id);
    envelope.setReplyTo(replyTo);
    AMQP::Table headers;
    headers.set(Quillmere::Rabbit::App::FIRSTDELIVERYHEADER, AMQP::LongLongField(first.count()));
    envelope.setHeaders(headers);
    return envelope;
}

} // namespace

// Eight requests at once, each with a picture of its own on one slow host
// that answers the first three GETs and holds the rest: two downloads then
// wait on the host, and three wait in the daemon's queue for that host.
// Their time began together, ten seconds before they were sent (thirty
// left: a busy machine may take a while to send the first pictures). The
// daemon's main loop is held before their deadline, so that it hears of the
// five ends only once all five have ended: those under way are closed, and
// the place each frees never goes to a download of an ended request. The
// host never hears of the three that waited, never sees more than two
// connections of the daemon at once, and a request sent afterwards gets its
// picture, the only GET after the deadline.
TEST_F(ServiceTest, DownloadsOfEndedRequestsLeaveTheHostsQueueUnsent)
{
    SlowHost host(fixture("image/gradient.png"), 3);
    std::string const allowed = "127.0.0.1:" + std::to_string(host.port());
    auto const daemon = start(100, {"--request-timeout", "40", "--download-whitelist", allowed});
    auto const timeUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back("r" + std::to_string(i));
        client.channel.publish("", input, startedAgo(picture(host.url("/" + ids.back() + ".png")), ids.back(),
                                                     replyQueue, std::chrono::seconds(10)));
    }
    // Three answered and two held: no place is left for another GET.
    ASSERT_TRUE(runUntil([&] { return host.held() == 2; }, 60)) << daemon->errors();
    std::vector<std::string> const sent = host.gets();
    ASSERT_EQ(sent.size(), 5u);
    std::vector<std::string> quick;
    for (size_t i = 0; i < 3; ++i) quick.push_back(idOf(sent[i]));
    ASSERT_TRUE(answered(quick, 60)) << daemon->errors();
    for (std::string const& id : quick) EXPECT_TRUE(isMessage(replies(id).at(0))) << id;
    std::vector<std::string> ended;
    for (std::string const& id : ids) {
        if (std::find(quick.begin(), quick.end(), id) == quick.end()) ended.push_back(id);
    }
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    auto const mainLoop = holdLoop(*daemon);
    if (mainLoop->refused()) GTEST_SKIP() << mainLoop->failure();
    ASSERT_TRUE(mainLoop->held()) << mainLoop->failure();
    ASSERT_EQ(answeredOf(ended), 0u) << "the main loop was held before their deadline";

    // The five end at their deadline, where the broker connection is served.
    ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() > timeUp; }, 90));
    ASSERT_TRUE(answered(ended, 60)) << daemon->errors();
    std::set<std::string> const asked(sent.begin(), sent.end());
    size_t waited = 0;
    for (std::string const& id : ended) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 40 seconds") << id;
        if (asked.count("/" + id + ".png") == 0) ++waited;
    }
    EXPECT_EQ(waited, 3u);
    // The downloads under way end with their requests, once the main loop
    // goes through the five ends.
    mainLoop->release();
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    EXPECT_TRUE(runUntil([&] { return host.open() == 0; }, 300)) << host.open();
    host.release();
    send(picture(host.url("/after.png")), "after");
    ASSERT_TRUE(answered({"after"}, 60)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("after").at(0))) << replies("after").at(0).body << daemon->errors();
    std::vector<std::string> expected = sent;
    expected.push_back("/after.png");
    EXPECT_EQ(host.gets(), expected);
    EXPECT_LE(host.peak(), 2u);
}

// Requests whose deadlines pass together end one after another where the
// broker connection is served, each at its alarm's turn; meanwhile the
// place that a download of the first frees must not go to a download of
// the next, whose time has run out as well. Two requests whose time began
// ten seconds before they were sent (thirty left: a busy machine may take
// a while to send their pictures) hold the host's two places with their
// pictures (held there), and six more wait behind them, each for a picture
// of its own. The main loop is held before the two end, so that it hears
// of their end only once the time of the six has run out too; the broker
// thread is held once the two have ended, so that it sets the flag of none
// of the six before the main loop has gone through the two ends and given
// their places on. The host never hears of the six, and never sees more
// than two connections of the daemon at once; all eight are answered with
// the deadline.
TEST_F(ServiceTest, NoDownloadGoesOutForARequestWhoseTimeHasRunOut)
{
    SlowHost host(fixture("image/gradient.png"), 0);
    std::string const allowed = "127.0.0.1:" + std::to_string(host.port());
    auto const daemon = start(100, {"--request-timeout", "40", "--download-whitelist", allowed});
    std::vector<std::string> const leading = {"lead0", "lead1"};
    // Delivered before, ten seconds ago.
    for (std::string const& id : leading) {
        client.channel.publish(
            "", input, startedAgo(picture(host.url("/" + id + ".png")), id, replyQueue, std::chrono::seconds(10)));
    }
    ASSERT_TRUE(runUntil([&] { return host.held() == 2; }, 60)) << daemon->errors();
    std::vector<std::string> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back("w" + std::to_string(i));
        send(picture(host.url("/" + waiting.back() + ".png")), waiting.back());
    }
    // All in hand: every deadline comes at most forty seconds from now.
    auto const page = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_consumed") == 8; });
    ASSERT_EQ(sample(page, "glimmerant_consumed"), 8) << daemon->errors();
    auto const timeUp = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    auto const mainLoop = holdLoop(*daemon);
    if (mainLoop->refused()) GTEST_SKIP() << mainLoop->failure();
    ASSERT_TRUE(mainLoop->held()) << mainLoop->failure();
    ASSERT_EQ(answeredOf(leading), 0u) << "the main loop was held only after the first two had ended";

    ASSERT_TRUE(answered(leading, 60)) << daemon->errors();
    auto const brokerLoop = holdBrokerLoop(*daemon);
    ASSERT_TRUE(brokerLoop->held()) << brokerLoop->failure();
    ASSERT_EQ(answeredOf(waiting), 0u) << "the broker thread was held only after the six had ended";
    // The time of the six runs out meanwhile, on the clock the daemon's
    // deadlines count on.
    ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() > timeUp; }, 90));
    // What went out before: the pictures of the first two, under way.
    std::vector<std::string> underWay = host.getsRead();
    std::sort(underWay.begin(), underWay.end());
    ASSERT_EQ(underWay, (std::vector<std::string>{"/lead0.png", "/lead1.png"}));

    // The main loop goes through the ends of the two, then the broker
    // thread through those of the six.
    mainLoop->release();
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    brokerLoop->release();
    ASSERT_TRUE(answered(waiting, 60)) << daemon->errors();
    std::vector<std::string> all = leading;
    all.insert(all.end(), waiting.begin(), waiting.end());
    for (std::string const& id : all) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 40 seconds") << id;
    }
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    EXPECT_TRUE(runUntil([&] { return host.open() == 0; }, 300)) << host.open();
    std::vector<std::string> asked = host.getsRead();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, underWay);
    EXPECT_LE(host.peak(), 2u);
}

// A request whose time left is shorter than the picture host has shown it
// takes to answer sends it no GET: its download waits in the host's queue
// while a place there is free, a request behind it with the time gets that
// place, and it is answered with its deadline, the host never hearing of
// it. Two requests' pictures wait at the host for six seconds at least,
// then one of them is answered: the host's last answer took that long (the
// other, still held, keeps the host's queue in the daemon, whatever becomes
// of it once its download has run out of the client's time). A request whose
// time began 55 seconds before it was sent (five seconds left at most)
// waits; one sent after it, with a minute, goes.
TEST_F(ServiceTest, ARequestWithLessTimeThanTheHostTakesSendsItNoGet)
{
    SlowHost host(fixture("image/gradient.png"), 0);
    std::string const allowed = "127.0.0.1:" + std::to_string(host.port());
    auto const daemon = start(100, {"--request-timeout", "60", "--download-whitelist", allowed});
    std::vector<std::string> const slow = {"slow0", "slow1"};
    for (std::string const& id : slow) send(picture(host.url("/" + id + ".png")), id);
    ASSERT_TRUE(runUntil([&] { return host.held() == 2; })) << daemon->errors();
    auto const later = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() >= later; }, 60));
    host.releaseOne();
    ASSERT_TRUE(runUntil([&] { return answeredOf(slow) == 1; }, 60)) << daemon->errors();
    std::string const answer = answeredOf({"slow0"}) == 1 ? "slow0" : "slow1";
    EXPECT_TRUE(isMessage(replies(answer).at(0))) << answer;

    client.channel.publish("", input,
                           startedAgo(picture(host.url("/short.png")), "short", replyQueue, std::chrono::seconds(55)));
    // In hand, its build waiting for its picture.
    auto const page = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_consumed") == 3; });
    ASSERT_EQ(sample(page, "glimmerant_consumed"), 3) << daemon->errors();
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    send(picture(host.url("/long.png")), "long");
    ASSERT_TRUE(runUntil([&] {
        std::vector<std::string> const gets = host.gets();
        return std::find(gets.begin(), gets.end(), "/long.png") != gets.end();
    }, 60)) << daemon->errors();
    ASSERT_TRUE(answered({"short"}, 60)) << daemon->errors();
    auto const ended = replies("short");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].code, 500);
    EXPECT_EQ(ended[0].body, "Request deadline: not done after 60 seconds");

    host.release();
    ASSERT_TRUE(answered({"slow0", "slow1", "long"}, 60)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("long").at(0)));
    std::vector<std::string> asked = host.getsRead();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/long.png", "/slow0.png", "/slow1.png"}));
    EXPECT_LE(host.peak(), 2u);
}

// Twenty requests at once, each with a picture of its own on a host that
// answers every GET a second and a half after it came, against a deadline
// of ten seconds: the daemon's two places there serve about twelve in
// time, and the rest end at their deadlines, which lie a broker round trip
// apart. Judged by what the host was asked against how each request was
// answered: a GET for a request that was answered with its deadline was
// one the host could not answer in time. At most the two under way when
// the first deadline passed are such; none goes out for a request that
// waited in the host's queue until its time had nearly run out, and the
// host never sees more than two connections at once.
TEST_F(ServiceTest, TwentyRequestsOnASlowHostSendNoGetThatCannotBeAnsweredInTime)
{
    SlowHost host(fixture("image/gradient.png"), std::chrono::milliseconds(1500));
    std::string const allowed = "127.0.0.1:" + std::to_string(host.port());
    auto const daemon = start(100, {"--request-timeout", "10", "--download-whitelist", allowed});
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back("r" + std::to_string(i));
        send(picture(host.url("/" + ids.back() + ".png")), ids.back());
    }
    ASSERT_TRUE(answered(ids, 120)) << daemon->errors();
    std::set<std::string> ended;
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        if (isMessage(found[0])) continue;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 10 seconds") << id;
        ended.insert(id);
    }
    // Whatever went out after the answers, too.
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    EXPECT_TRUE(runUntil([&] { return host.open() == 0; }, 300)) << host.open();
    std::vector<std::string> const asked = host.getsRead();
    std::vector<std::string> late;
    for (std::string const& target : asked) {
        if (ended.count(idOf(target)) != 0) late.push_back(idOf(target));
    }
    EXPECT_LE(late.size(), 2u) << ::testing::PrintToString(late);
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size()) << "each asked once";
    EXPECT_GE(ids.size() - ended.size(), 2u) << "the host served";
    EXPECT_LE(host.peak(), 2u);
}
