// What a request really holds in the daemon against what admission estimates
// it will hold, for every kind of body of bodykinds.h: the daemon executable
// of this build, started once for all cases against the local broker with
// the allocation counter (allocationcount.c) preloaded, which the daemon's
// own allocator tells of every block, a memory limit that
// admits every body (8G), a deadline none reaches (300 s) and an answer
// limit that lets the largest echo through (200M). For each kind, one
// request at a time: wait until the daemon is idle, reset the counter's
// peak to the bytes in use, publish the body (its reply to a queue of the
// benchmark's own), wait for the reply and for the daemon to be idle again,
// and read the peak.
//
// Counters:
//   - estimated: what Admission::weigh estimates of the body (this
//     build's);
//   - held: the peak of the heap bytes in use while the request ran, less
//     those in use before it (the counter's figures: what glibc's heap
//     hands out, mapped blocks included);
//   - held_per_estimate: held / estimated (tests/app/admissiontest.cpp says
//     how near admission wants it for each kind);
//   - arena_held: the most the daemon's libxml2 arenas had resident while
//     the request ran (looked at every 50 ms or so), less what they had
//     before. The heap counter does not see them: the arenas map their
//     chunks beside the heap. Their free chunks that stay resident for the
//     next request (up to 64 MiB) are used first, so this understates
//     the request's trees by as much at the most;
//   - all_per_estimate: (held + arena_held) / estimated, what the request
//     held in all against its estimate (the two peaks added, so at the most
//     what it held at once);
//   - left: the heap bytes in use once the daemon is idle again, less those
//     before (what a request leaves behind: caches, kept buffers);
//   - resident_held: the peak resident size while the request ran, less the
//     resident size before it: a check on the two above, from the system's
//     side. It understates what the request holds by the freed memory the
//     daemon keeps resident for the next request (up to 64 MiB of heap and
//     64 MiB of arena), and overstates it by the heap's fragments;
//   - failed: 1 when the reply is a failure (its text is the case's label).
//
// The counter cannot be preloaded into a daemon built with a sanitizer,
// whose run time replaces the allocator itself: such a build skips every
// case.

#include "benchdaemon.h"
#include "bodykinds.h"

#include "amqp/message.h"
#include "app/admission.h"
#include "rabbit/rpccallback.h"
#include "xml/arena.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using BenchDaemon::Daemon;

// The allocation counter's two figures in shared memory (allocationcount.c
// lays them out so), mapped from a file of its own. Not copyable.
class Counter {
public:
    Counter() : _path("/dev/shm/glimmerant-charge-" + std::to_string(getpid()))
    {
        int const file = ::open(_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0) return;
        if (::ftruncate(file, sizeof(Figures)) == 0) {
            void* const mapped = ::mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            if (mapped != MAP_FAILED) _figures = static_cast<Figures*>(mapped);
        }
        ::close(file);
    }
    Counter(Counter const&) = delete;
    Counter& operator=(Counter const&) = delete;
    ~Counter()
    {
        if (_figures != nullptr) ::munmap(_figures, sizeof(Figures));
        ::unlink(_path.c_str());
    }

    // The file the daemon's counter writes to; empty when it could not be made.
    std::string path() const { return _figures != nullptr ? _path : std::string(); }
    uint64_t inUse() const { return std::atomic_ref<uint64_t>(_figures->inUse).load(); }
    uint64_t peak() const { return std::atomic_ref<uint64_t>(_figures->peak).load(); }
    // The peak starts again from the bytes in use now.
    void resetPeak() { std::atomic_ref<uint64_t>(_figures->peak).store(inUse()); }

private:
    struct Figures {
        alignas(8) uint64_t inUse;
        alignas(8) uint64_t peak;
    };

    std::string _path;
    Figures* _figures = nullptr;
};

// The resident bytes of the range that the daemon's libxml2 arenas take
// their chunks from (0 when it has none): the largest anonymous mapping
// without access is the range's unopened top, and the range is as large as
// the daemon reserves under the address-space limit it inherits from here.
uint64_t arenaResident(pid_t pid)
{
    std::string const folder = "/proc/" + std::to_string(pid);
    uint64_t high = 0;
    uint64_t largest = 0;
    std::ifstream maps(folder + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string span, access, offset, device, inode, path;
        fields >> span >> access >> offset >> device >> inode >> path;
        uint64_t const begin = std::stoull(span, nullptr, 16);
        uint64_t const end = std::stoull(span.substr(span.find('-') + 1), nullptr, 16);
        if (access == "---p" && inode == "0" && path.empty() && end - begin > largest) {
            largest = end - begin;
            high = end;
        }
    }
    rlimit limit{};
    uint64_t const range =
        Quillmere::XML::Arena::rangeFor(getrlimit(RLIMIT_AS, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY);
    if (high == 0 || range == 0 || range > high) return 0;
    uint64_t const low = high - range;
    uint64_t bytes = 0;
    bool inside = false;
    std::ifstream smaps(folder + "/smaps");
    for (std::string line; std::getline(smaps, line);) {
        size_t const dash = line.find('-');
        if (dash != std::string::npos && dash > 0 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find(' ') > dash) {
            uint64_t const begin = std::stoull(line, nullptr, 16);
            inside = begin >= low && begin < high;
        } else if (inside && line.compare(0, 4, "Rss:") == 0) {
            bytes += std::stoull(line.substr(4)) * 1024;
        }
    }
    return bytes;
}

// The daemon with the counter, and the caller that sends it one request at
// a time. Made for the first case and kept for the others (made again when
// the daemon has gone).
class Bench {
public:
    Bench()
        : _caller("glimmerant-bench-charge",
                  [this](AMQP::Message const& message) {
                      if (message.correlationID() != std::to_string(_sent)) return;
                      _answered = true;
                      _failure.clear();
                      if (message.headers().contains(Quillmere::Rabbit::Rpc::ERRORCODEHEADER)) {
                          _failure.assign(message.body(), std::min<size_t>(message.bodySize(), 200));
                      }
                  }),
          _daemon(GLIMMERANT_DAEMON, _caller.queue(),
                  {"--memory-limit", "8G", "--request-timeout", "300", "--answer-limit", "200M"},
                  {"LD_PRELOAD=" GLIMMERANT_ALLOCATION_COUNTER, "GLIMMERANT_ALLOCATION_COUNT=" + _counter.path()})
    {
        if (!_caller.error().empty()) {
            _error = "no broker: " + _caller.error();
        } else if (_counter.path().empty()) {
            _error = "the counter's file could not be made";
        } else if (!_caller.subscribed(1, [this] { return _daemon.running(); })) {
            _error = std::string("the daemon did not start: ") + GLIMMERANT_DAEMON;
        } else if (!idle()) {
            _error = "the daemon did not settle";
        }
    }

    // Why it cannot measure; empty when it can.
    std::string const& error() const { return _error; }
    bool running() const { return _daemon.running(); }
    Counter& counter() { return _counter; }
    pid_t pid() const { return _daemon.pid(); }

    // Waits until the daemon has no request in progress and its heap in use
    // stays within a megabyte for half a second (two minutes at the most).
    bool idle()
    {
        auto const started = std::chrono::steady_clock::now();
        while (_daemon.running() && std::chrono::steady_clock::now() - started < std::chrono::minutes(2)) {
            if (BenchDaemon::gauge(_daemon.metrics(), "glimmerant_active") == 0 && steady()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Sends `body` and waits for its reply (six minutes at the most),
    // looking at the resident size of the arenas every 50 ms or so
    // meanwhile. Returns whether it came; failure() is its text when it
    // failed, arenaPeak() the most the arenas had resident.
    bool send(std::string const& body)
    {
        ++_sent;
        _answered = false;
        _arenaPeak = arenaResident(_daemon.pid());
        auto looked = std::chrono::steady_clock::now();
        _caller.publish(body, std::to_string(_sent));
        auto const answered = [&] {
            if (std::chrono::steady_clock::now() - looked >= std::chrono::milliseconds(50)) {
                _arenaPeak = std::max(_arenaPeak, arenaResident(_daemon.pid()));
                looked = std::chrono::steady_clock::now();
            }
            return _answered;
        };
        return _caller.runUntil(answered, [this] { return _daemon.running(); }, std::chrono::seconds(360));
    }
    std::string const& failure() const { return _failure; }
    uint64_t arenaPeak() const { return _arenaPeak; }

private:
    bool steady()
    {
        uint64_t low = _counter.inUse();
        uint64_t high = low;
        for (int look = 0; look < 10; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            low = std::min(low, _counter.inUse());
            high = std::max(high, _counter.inUse());
        }
        return high - low < (uint64_t(1) << 20);
    }

    Counter _counter;
    uint64_t _sent = 0;
    bool _answered = false;
    std::string _failure;
    uint64_t _arenaPeak = 0;
    BenchDaemon::Caller _caller;
    Daemon _daemon;
    std::string _error;
};

std::unique_ptr<Bench> bench;

// The argument: the index of the kind in BodyKinds::all().
void BM_Charge(benchmark::State& state)
{
#if defined(GLIMMERANT_SANITIZED)
    state.SkipWithError("needs a build without sanitizers: the allocation counter cannot be preloaded under one");
    return;
#endif
    BodyKinds::Kind const& kind = BodyKinds::all().at(static_cast<size_t>(state.range(0)));
    std::string const body = kind.body(kind.where);
    if (bench == nullptr || !bench->running()) {
        bench.reset();
        bench = std::make_unique<Bench>();
    }
    if (!bench->error().empty()) {
        state.SkipWithError(bench->error().c_str());
        return;
    }
    uint64_t const charged = Admission::weigh(body.data(), body.size());
    for (auto _ : state) {
        if (!bench->idle()) {
            state.SkipWithError("the daemon did not settle before the request");
            break;
        }
        Counter& counter = bench->counter();
        uint64_t const before = counter.inUse();
        uint64_t const residentBefore = BenchDaemon::status(bench->pid(), "VmRSS");
        uint64_t const arenaBefore = arenaResident(bench->pid());
        // Writing 5 to clear_refs starts the peak resident size again.
        std::ofstream("/proc/" + std::to_string(bench->pid()) + "/clear_refs") << "5";
        counter.resetPeak();
        if (!bench->send(body)) {
            state.SkipWithError("no reply");
            break;
        }
        if (!bench->idle()) {
            state.SkipWithError("the daemon did not settle after the request");
            break;
        }
        uint64_t const held = counter.peak() - before;
        double const arena = static_cast<double>(bench->arenaPeak()) - static_cast<double>(arenaBefore);
        uint64_t const residentPeak = BenchDaemon::status(bench->pid(), "VmHWM");
        state.counters["estimated"] = static_cast<double>(charged);
        state.counters["held"] = static_cast<double>(held);
        state.counters["held_per_estimate"] = static_cast<double>(held) / static_cast<double>(charged);
        state.counters["arena_held"] = arena;
        state.counters["all_per_estimate"] = (static_cast<double>(held) + arena) / static_cast<double>(charged);
        state.counters["left"] = static_cast<double>(counter.inUse()) - static_cast<double>(before);
        state.counters["resident_held"] = static_cast<double>(residentPeak) - static_cast<double>(residentBefore);
        state.counters["failed"] = bench->failure().empty() ? 0 : 1;
        if (!bench->failure().empty()) state.SetLabel(bench->failure());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<BodyKinds::Kind> const& kinds = BodyKinds::all();
    for (size_t index = 0; index < kinds.size(); ++index) {
        std::string const name = std::string("BM_Charge/") + kinds[index].name + "/" + BodyKinds::name(kinds[index].where);
        benchmark::RegisterBenchmark(name.c_str(), BM_Charge)
            ->Arg(static_cast<int64_t>(index))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.reset();
    return 0;
}
