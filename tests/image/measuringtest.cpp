// The measuring process (glimmerant-measure) as the daemon drives it: each
// step of a picture within what it is given, whatever the libraries under
// MagickWand would take for it, and the picture within its processor time.
// The kernel's own figures judge it: its resident peak (VmHWM, which the
// process reports) and how it ended (the test is its parent).

#include "image/measuring.h"
#include "image/probe.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

using Quillmere::Image::Measuring;
using Quillmere::Image::Probe;
using namespace TestSupport::Pictures;

namespace {

constexpr uint64_t megabyte = uint64_t(1) << 20;

Bytes fixture(char const* name)
{
    std::ifstream in(std::string(GLIMMERANT_FIXTURES) + "/image/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the daemon grants a step priced `price` where its request has room
// enough: its price and a sixteenth again, and a megabyte.
uint64_t granted(uint64_t price) { return price + price / 16 + megabyte; }

// One measuring process, started as the daemon starts it, and its end.
class Process {
public:
    Process()
    {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return;
        _socket = sockets[0];
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, sockets[1], Measuring::socket);
        char* const arguments[] = {const_cast<char*>(GLIMMERANT_MEASURE), nullptr};
        if (::posix_spawn(&_pid, GLIMMERANT_MEASURE, &actions, nullptr, arguments, environ) != 0) _pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(sockets[1]);
        std::optional<Measuring::Report> const ready = report();
        _ready = ready && ready->outcome == Measuring::Outcome::ready;
        if (ready) _held = std::max(ready->resident, ready->peak);
    }
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;
    ~Process()
    {
        if (_socket >= 0) ::close(_socket);
        end();
    }

    bool ready() const { return _ready; }
    // The most it held resident until it was ready.
    uint64_t held() const { return _held; }

    // Orders the ping of `picture` within `memory` bytes and `seconds`.
    bool ping(Bytes const& picture, uint64_t memory, uint32_t seconds = 10)
    {
        int const file = ::memfd_create("picture", MFD_CLOEXEC);
        bool const written = file >= 0 && ::write(file, picture.data(), picture.size()) ==
                                               static_cast<ssize_t>(picture.size());
        bool const sent = written && send(Measuring::Order{Measuring::Step::ping, seconds, picture.size(), memory}, file);
        if (file >= 0) ::close(file);
        return sent;
    }

    bool read(uint64_t memory) { return send(Measuring::Order{Measuring::Step::read, 0, 0, memory}, -1); }

    // The next report, or nothing where the process has ended.
    std::optional<Measuring::Report> report()
    {
        Measuring::Report report{};
        ssize_t const received = ::recv(_socket, &report, sizeof report, 0);
        if (received != static_cast<ssize_t>(sizeof report)) return std::nullopt;
        return report;
    }

    // Waits for its end (closing its socket first): its status.
    int end()
    {
        if (_pid <= 0) return _status;
        if (_socket >= 0) {
            ::close(_socket);
            _socket = -1;
        }
        while (::waitpid(_pid, &_status, 0) < 0 && errno == EINTR) {
        }
        _pid = -1;
        return _status;
    }

private:
    bool send(Measuring::Order order, int file)
    {
        struct iovec vector {
            &order, sizeof order
        };
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr message {};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        if (file >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            struct cmsghdr* const header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &file, sizeof(int));
        }
        return ::sendmsg(_socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof order);
    }

    int _socket = -1;
    pid_t _pid = -1;
    bool _ready = false;
    uint64_t _held = 0;
    int _status = 0;
};

// Ordinary pictures of every format are measured, one after another in one
// process, as the daemon's pictures are.
TEST(MeasuringProcess, MeasuresOrdinaryPictures)
{
    struct Case {
        char const* name;
        Bytes bytes;
        uint64_t width, height;
    } const cases[] = {
        {"TIFF", fixture("gradient.tif"), 5, 3},
        {"progressive JPEG", fixture("progressive.jpg"), 45, 29},
        {"icon", fixture("gradient.ico"), 16, 12},
        {"lossless WebP", fixture("lossless.webp"), 1000, 1000},
        {"bitmap of 300 by 200", runLengthBitmap(300, 200), 300, 200},
        {"TIFF of 2000 by 1500 RGB in one strip", tiff({2000, 1500, 3, 8, 5, 2}), 2000, 1500},
    };
    Process process;
    ASSERT_TRUE(process.ready());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<uint64_t> const ping = Probe::pingPrice(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(ping);
        ASSERT_TRUE(process.ping(c.bytes, granted(*ping)));
        std::optional<Measuring::Report> const priced = process.report();
        ASSERT_TRUE(priced);
        ASSERT_EQ(priced->outcome, Measuring::Outcome::priced);
        ASSERT_TRUE(process.read(granted(priced->price)));
        std::optional<Measuring::Report> const measured = process.report();
        ASSERT_TRUE(measured);
        EXPECT_EQ(measured->outcome, Measuring::Outcome::measured);
        EXPECT_EQ(measured->width, c.width);
        EXPECT_EQ(measured->height, c.height);
    }
    int const status = process.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Pictures whose decode runs away beneath the pixel caches, in the
// libraries under MagickWand: texts and profiles that inflate to a gigabyte
// (copied into the picture's properties besides), a JPEG whose stream
// makes its decoder keep the coefficients of 16000 by 65500 pixels inside
// a TIFF of 16000 by 8, new style and old. Each step is held to what it was
// given: the process reports that it took more than that, and ends, its
// resident peak within what it held when ready, the picture's bytes and
// its grant. Without the limits each took gigabytes.
TEST(MeasuringProcess, AStepTakesNoMoreThanItIsGiven)
{
    for (Runaway const& c : runaways()) {
        SCOPED_TRACE(c.name);
        Process process;
        ASSERT_TRUE(process.ready());
        std::optional<uint64_t> const ping = Probe::pingPrice(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(ping);
        uint64_t most = granted(*ping);
        ASSERT_TRUE(process.ping(c.bytes, most));
        std::optional<Measuring::Report> report = process.report();
        ASSERT_TRUE(report);
        if (report->outcome == Measuring::Outcome::priced) {
            most = std::max(most, granted(report->price));
            ASSERT_TRUE(process.read(granted(report->price)));
            report = process.report();
            ASSERT_TRUE(report);
        }
        // Refused, or no picture; or measured where the library gave up
        // what it could not have without asking for it (libpng drops a
        // profile it cannot use).
        bool const measured = report->outcome == Measuring::Outcome::measured;
        EXPECT_TRUE(report->outcome == Measuring::Outcome::memory ||
                    report->outcome == Measuring::Outcome::notPicture || measured)
            << static_cast<int>(report->outcome);
        if (measured) {
            EXPECT_EQ(report->width, c.width);
        }
        EXPECT_LE(report->peak, process.held() + c.bytes.size() + most)
            << "peak " << (report->peak >> 20) << " MiB, ready at " << (process.held() >> 20) << " MiB, granted "
            << (most >> 20) << " MiB";
        int const status = process.end();
        EXPECT_TRUE(WIFEXITED(status)) << status;
    }
}

// A picture that takes more processor time than it is given ends its
// process there (here a second): an animated WebP of a hundred frames of
// 4000 by 4000, each a few bytes, every one decoded whole by its ping; a
// PNG of 900 texts that each inflate to 8 MB, past what libpng keeps of
// one, each inflated and dropped in turn. Tens of seconds each, unbounded.
TEST(MeasuringProcess, APictureIsHeldToItsProcessorTime)
{
    Bytes const comment = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    struct Case {
        char const* name;
        Bytes bytes;
    } const cases[] = {
        {"animated WebP of 100 frames of 4000 by 4000", webpOfLargeFrames(4000, 4000, 100)},
        {"PNG of 900 zTXt chunks of 8 MB", pngCarrying("zTXt", comment, 8 * megabyte, 900)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<uint64_t> const ping = Probe::pingPrice(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(ping);
        Process process;
        ASSERT_TRUE(process.ready());
        ASSERT_TRUE(process.ping(c.bytes, granted(*ping), 1));
        EXPECT_FALSE(process.report());
        int const status = process.end();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGXCPU);
    }
}

} // namespace
