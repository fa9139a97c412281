/*
 * Drives a daemon process end to end through a real broker and reads its state back from its
 * metrics page and from /proc. The broker client works by callbacks on one libev loop, so nothing
 * arrives unless a wait runs that loop; most helpers here are a predicate handed to such a wait.
 * Replies gather in the client's list, which the checks scan by correlation id. A test declares
 * its queues first, then starts a daemon on the input queue, sends and waits. Holding a loop adds
 * ptrace to this: look in /proc, stop the thread, look again.
 */
#include "servicefixture.h"

#include "json/parsed.h"
#include "json/value.h"
#include "toolbox/sanitizer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ev.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace AppTest {

void ServiceTest::SetUp()
{
    bool declared = false;
    client.declare(input, [&] { declared = true; });
    // The reply queue's name is known only once this callback has run, so listening has to wait
    // until both declarations are through.
    client.declareReplies([&](std::string const& name) { replyQueue = name; });
    ASSERT_TRUE(runUntil([&] { return declared && !replyQueue.empty(); })) << "the broker on 127.0.0.1:5672";
    client.listen(replyQueue);
}

std::unique_ptr<Daemon> ServiceTest::warmDaemon(std::vector<std::string> extra, uint64_t& idle)
{
    extra.insert(extra.end(), {"--download-timeout", "86400"});
    std::string options = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    // The sanitizer lets a later option override an earlier one, so the caller's own options go
    // first and the two set here win over them.
    if (char const* before = std::getenv("ASAN_OPTIONS")) options = std::string(before) + ":" + options;
    // The daemon takes its environment from this process, so the variable has to be in place
    // before start() and is needed no longer after it.
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    auto daemon = start(100, extra);
    unsetenv("ASAN_OPTIONS");
    // Ids of their own for each daemon of a test.
    std::string const warm = "warm-" + std::to_string(++_warmed);
    send("[]", warm);
    // An EXPECT, since the ASSERT macros return without a value and this function has one to
    // return.
    EXPECT_TRUE(answered({warm}, 60)) << daemon->errors();
    // Read after the warm-up reply, so that what the first request allocates for good counts as
    // idle and not as part of the measured peak.
    idle = status(daemon->pid(), "VmRSS");
    resetPeak(*daemon);
    return daemon;
}

void ServiceTest::resetPeak(Daemon const& daemon)
{
    // Linux takes a 5 written to clear_refs as the order to set VmHWM back to the current resident
    // size. The temporary stream is flushed and closed at the end of the statement, so the reset
    // is done on return.
    std::ofstream(("/proc/" + std::to_string(daemon.pid()) + "/clear_refs").c_str()) << "5";
}

bool ServiceTest::sanitized(Daemon const& daemon)
{
    std::ifstream maps("/proc/" + std::to_string(daemon.pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libasan.") != std::string::npos || line.find("/libtsan.") != std::string::npos) return true;
    }
    return false;
}

bool ServiceTest::runUntil(std::function<bool()> const& done, double seconds)
{
    // Each predicate is asked once per round and its last answer kept: one
    // that samples the daemon (is its loop asleep?) may answer otherwise
    // when asked again a moment later.
    bool finished = false;
    // Qualified because the member of the same name hides the free function. An error of the
    // client ends the wait early but does not make it succeed: the result is the predicate's last
    // answer. While errors stay in the list, a later wait asks its predicate once and then gives
    // up.
    AppTest::runUntil(
        loop,
        [&] {
            finished = done();
            return finished || !client.errors.empty();
        },
        seconds);
    // A wait that ends on the client's error says which: the assertion
    // that follows names only the wait.
    if (!finished) {
        for (std::string const& error : client.errors) std::fprintf(stderr, "test client: %s\n", error.c_str());
    }
    return finished;
}

bool ServiceTest::declareInput(std::string const& prefix, AMQP::Table const& arguments)
{
    // Replaces the name that start(), send() and waiting() use, so it must come before the daemon
    // is started; one already running stays on the earlier queue.
    input = RabbitTest::uniqueName(prefix);
    bool declared = false;
    client.declare(input, [&] { declared = true; }, arguments);
    return runUntil([&] { return declared; });
}

bool runUntil(RabbitTest::Loop& loop, std::function<bool()> const& done, double seconds)
{
    // A tick that lets ev_run return while nothing else happens.
    ev_timer tick;
    // EVRUN_ONCE blocks until some event comes. Without this 10 ms tick a silent broker would keep
    // the loop from ever looking at the deadline or asking the predicate again.
    ev_timer_init(&tick, [](struct ev_loop*, ev_timer*, int) {}, 0.01, 0.01);
    ev_timer_start(loop.get(), &tick);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Asked once before the loop runs, so a condition that already holds costs no wait, and a time
    // of 0 seconds still gets one answer.
    bool finished = done();
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        ev_run(loop.get(), EVRUN_ONCE);
        finished = done();
    }
    // The timer lives on this function's stack and the loop keeps a pointer to it, so it has to be
    // stopped before returning.
    ev_timer_stop(loop.get(), &tick);
    return finished;
}

std::unique_ptr<Daemon> ServiceTest::start(int qos, std::vector<std::string> const& extra,
                                           std::string const& address, std::vector<std::string> const& environment)
{
    std::vector<std::string> arguments{"--rabbitmq-input", input, "--rabbitmq-qos", std::to_string(qos),
                                       "--www-ip",         "127.0.0.1", "--www-port", "0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The address with its password belongs in the file, not on a command
    // line that the process list shows.
    return std::make_unique<Daemon>(arguments, "rabbitmq-address: " + address + "\n", std::nullopt, environment);
}

void ServiceTest::send(std::string const& body, std::string const& id)
{
    client.request(input, body, replyQueue, id);
}

bool ServiceTest::lastTwoAre(std::string const& first, std::string const& next, std::string& seen) const
{
    size_t const count = client.replies.size();
    // With fewer than two replies `seen` is left as it was.
    if (count < 2) return false;
    std::string const one = client.replies[count - 2].correlationID.value_or("");
    std::string const two = client.replies[count - 1].correlationID.value_or("");
    seen = one + ", " + two;
    return (one == first && two == next) || (one == next && two == first);
}

std::vector<RabbitTest::Reply> ServiceTest::replies(std::string const& id)
{
    auto const matching = [&] {
        std::vector<RabbitTest::Reply> found;
        for (auto const& reply : client.replies) {
            if (reply.correlationID == id) found.push_back(reply);
        }
        return found;
    };
    // Ends at the first match, so a second reply to the same id is in the result only if it has
    // arrived by then. After a time-out the result is empty.
    runUntil([&] { return !matching().empty(); });
    return matching();
}

void ServiceTest::expectEachAnsweredOnce(std::vector<std::string> const& ids)
{
    // Sent after all the others, so answered after them.
    send("[]", "last");
    ASSERT_TRUE(answered({"last"}));
    // The reply to "last" is the one extra that the total there allows for, so "last" must not be
    // among `ids`.
    expectRepliesOnceEach(ids);
}

void ServiceTest::expectRepliesOnceEach(std::vector<std::string> const& ids)
{
    // A multiset keeps duplicates. For ids a and b the replies a, b, last give 3 = 2 + 1; a second
    // reply to a makes its count 2 and the total 4, and a reply to an unknown id shows in the
    // total alone. The reply to a warm-up request counts too if it is still in the list.
    std::multiset<std::string> seen;
    for (auto const& reply : client.replies) {
        seen.insert(reply.correlationID.value_or(""));
        EXPECT_FALSE(reply.codeType) << reply.body;
    }
    for (std::string const& id : ids) EXPECT_EQ(seen.count(id), 1u) << id;
    EXPECT_EQ(seen.size(), ids.size() + 1);
}

bool ServiceTest::answered(std::vector<std::string> const& ids, double seconds)
{
    return runUntil(
        [&] {
            for (std::string const& id : ids) {
                bool found = false;
                for (auto const& reply : client.replies) found = found || reply.correlationID == id;
                if (!found) return false;
            }
            return true;
        },
        seconds);
}

uint32_t ServiceTest::waiting()
{
    bool done = false;
    uint32_t count = 0;
    client.count(input, [&](uint32_t messages) {
        count = messages;
        done = true;
    });
    // The count comes by callback. If it does not come in time the test is marked failed and 0 is
    // returned.
    EXPECT_TRUE(runUntil([&] { return done; }));
    return count;
}

std::map<std::string, std::string> ServiceTest::metricsWhen(
    Daemon& daemon, std::function<bool(std::map<std::string, std::string> const&)> const& done, double seconds)
{
    return AppTest::metricsWhen(loop, daemon, done, seconds);
}

std::map<std::string, std::string> metricsWhen(
    RabbitTest::Loop& loop, Daemon& daemon,
    std::function<bool(std::map<std::string, std::string> const&)> const& done, double seconds)
{
    int const port = daemon.port();
    std::map<std::string, std::string> page;
    // Without a port there is nothing to fetch: the page is empty and `done` is not asked.
    // Otherwise at least one page is fetched, however short the time, and the last one is returned
    // even if `done` never held for it.
    if (port == 0) return page;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        page = samples(fetch(port));
        if (done(page)) break;
        // The replies keep arriving meanwhile.
        runUntil(loop, [] { return false; }, 0.05);
    } while (std::chrono::steady_clock::now() < deadline);
    return page;
}

bool ServiceTest::loopComesToRest(Daemon& daemon, double seconds)
{
    return runUntil([&] { return loopIdle(daemon.pid()); }, seconds);
}

std::unique_ptr<LoopHold> ServiceTest::holdLoop(Daemon& daemon, double seconds)
{
    auto hold = std::make_unique<LoopHold>(daemon.pid());
    // A refusal ends the wait at once, as no later try could succeed. The idle look comes before
    // tryHold() so that a busy thread is not stopped for nothing. The hold is returned either way,
    // so callers must ask held().
    runUntil([&] { return hold->refused() || (loopIdle(daemon.pid()) && hold->tryHold()); }, seconds);
    return hold;
}

std::unique_ptr<LoopHold> ServiceTest::holdBrokerLoop(Daemon& daemon, double seconds)
{
    pid_t const thread = threadNamed(daemon.pid(), "broker");
    auto hold = std::make_unique<LoopHold>(daemon.pid(), thread);
    // With no such thread no look could find it idle, and the wait would run to its full time.
    if (thread == 0) return hold;
    runUntil([&] { return hold->refused() || (loopIdle(daemon.pid(), thread) && hold->tryHold()); }, seconds);
    return hold;
}

pid_t threadNamed(pid_t pid, std::string const& name)
{
    std::string const tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    // With the error code a process that is gone gives an empty range, and so 0, instead of an
    // exception. Linux cuts a comm to 15 characters, so a longer `name` cannot match.
    for (auto const& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(entry.path() / "comm");
        std::string comm;
        if (std::getline(file, comm) && comm == name) return static_cast<pid_t>(std::stol(entry.path().filename()));
    }
    return 0;
}

// On Linux the main thread's id is the process id.
bool loopIdle(pid_t pid) { return loopIdle(pid, pid); }

bool loopIdle(pid_t pid, pid_t thread)
{
    // The system call the thread sleeps in, with its arguments: "running"
    // while it runs, the number and six arguments in hexadecimal while it
    // waits in one.
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    // The word "running" fails to read as a number, which means busy. A thread blocked outside a
    // system call shows -1 and only two more words, so the check for six arguments turns it away.
    if (!(file >> number)) return false;
    std::vector<unsigned long long> arguments;
    std::string word;
    while (arguments.size() < 6 && file >> word) arguments.push_back(std::strtoull(word.c_str(), nullptr, 16));
    if (arguments.size() < 6) return false;
    // The time-out, an int in milliseconds: -1 waits for ever, 0 only
    // looks.
    auto const waits = [](unsigned long long timeout) { return static_cast<int>(timeout & 0xffffffffu) != 0; };
#ifdef SYS_epoll_wait
    // The time-out is the fourth argument of the epoll calls and the third of poll. Only its low
    // 32 bits count: 0xffffffff becomes -1, a wait without end, and so idle. Not every
    // architecture has each of these calls, hence the #ifdefs.
    if (number == SYS_epoll_wait) return waits(arguments[3]);
#endif
#ifdef SYS_epoll_pwait
    if (number == SYS_epoll_pwait) return waits(arguments[3]);
#endif
#ifdef SYS_poll
    if (number == SYS_poll) return waits(arguments[2]);
#endif
    return false;
}

bool LoopHold::tryHold()
{
    if (_held) return true;
    if (_refused) return false;
    // SEIZE attaches without stopping the thread; the INTERRUPT below stops it. Only EPERM is
    // taken as final, while after other errors a later call tries again.
    if (ptrace(PTRACE_SEIZE, _thread, nullptr, nullptr) != 0) {
        _refused = errno == EPERM;
        _failure = std::string("ptrace cannot hold the daemon's loop: ") + std::strerror(errno);
        return false;
    }
    if (ptrace(PTRACE_INTERRUPT, _thread, nullptr, nullptr) != 0) {
        _failure = std::string("ptrace cannot stop the daemon's loop: ") + std::strerror(errno);
        ptrace(PTRACE_DETACH, _thread, nullptr, nullptr);
        return false;
    }
    // The interrupt's stop, after any signal that came first (passed on).
    for (;;) {
        int status = 0;
        // __WALL makes the wait cover a thread that is not its process's main one.
        if (waitpid(_thread, &status, __WALL) != _thread || !WIFSTOPPED(status)) {
            _failure = "the daemon ended while its loop was to be held";
            return false;
        }
        if (status >> 16 == PTRACE_EVENT_STOP) break;
        // Handing the signal on as the last argument delivers it; a 0 there would swallow it. The
        // interrupt is still pending, so its stop follows in a later round.
        ptrace(PTRACE_CONT, _thread, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
    // It may have woken between the look and the stop: held only where it
    // still waits for events, else let go to be tried again.
    if (!loopIdle(_pid, _thread)) {
        // Without this the thread would stay stopped, and the next SEIZE would fail with EPERM
        // because it is already traced, which would pass for a refusal.
        ptrace(PTRACE_DETACH, _thread, nullptr, nullptr);
        _failure = "the daemon's loop was never idle";
        return false;
    }
    _held = true;
    _failure.clear();
    return true;
}

void LoopHold::release()
{
    if (!_held) return;
    // ptrace obeys only the thread that attached, so this has to run on the thread that called
    // tryHold().
    ptrace(PTRACE_DETACH, _thread, nullptr, nullptr);
    _held = false;
}

size_t ServiceTest::answeredOf(std::vector<std::string> const& ids) const
{
    size_t count = 0;
    // Counts ids, not replies: two replies to one id add 1. Unlike answered() it does not run the
    // loop, so it sees only what has already arrived.
    for (std::string const& id : ids) {
        bool found = false;
        for (auto const& reply : client.replies) found = found || reply.correlationID == id;
        count += found ? 1 : 0;
    }
    return count;
}

bool ServiceTest::settled(std::map<std::string, std::string> const& page, std::vector<std::string> const& ids,
                          AssetServer const& server) const
{
    long const active = sample(page, "glimmerant_active");
    long const queued = sample(page, "glimmerant_queue");
    size_t const done = answeredOf(ids);
    // The two sign checks come first because a missing figure is -1, which would turn into a huge
    // size_t. With 5 ids, 2 answered, 1 active and 2 queued the sum is 5, and the server must then
    // hold at least one download, as not all are answered.
    return active >= 0 && queued >= 0 && done + size_t(active) + size_t(queued) == ids.size() &&
           (server.held() >= 1 || done == ids.size());
}

uint64_t expectPeakWithin(Daemon const& daemon, uint64_t idle, uint64_t limit)
{
    uint64_t const peak = status(daemon.pid(), "VmHWM");
    // Taking the smaller of the two keeps the unsigned difference from wrapping when the peak lies
    // below `idle`.
    uint64_t const over = peak - std::min(peak, idle);
    ::testing::Test::RecordProperty("peak_over_idle_MiB", std::to_string(over >> 20));
#if GLIMMERANT_TSAN
    (void)limit;
#else
#if GLIMMERANT_ASAN
    uint64_t const shadow = limit / 2;
#else
    uint64_t const shadow = 0;
#endif
    // For a limit of 256 MiB this allows 256 + 48 = 304 MiB, and under AddressSanitizer 256 + 128
    // + 48 = 432 MiB.
    EXPECT_LE(over, limit + shadow + (uint64_t(48) << 20))
        << "peak " << (peak >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
#endif
    return over;
}

std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string quoted(std::string const& text) { return Quillmere::JSON::Value(text).json(); }

bool isMessage(RabbitTest::Reply const& reply)
{
    // A failure is turned away before its body is parsed. In a reply "mime" is a string, whereas
    // in the requests built below it is an object.
    if (reply.codeType) return false;
    Quillmere::JSON::Value const text = Quillmere::JSON::Value(Quillmere::JSON::Parsed(reply.body))["mime"];
    return text.isString() && text.size() > 0;
}

std::string picture(std::string const& url, std::string const& members)
{
    // `members` goes in as it is, after the brace that closes "mime", so it must be empty or begin
    // with a comma.
    return R"({"mime":{"subject":"Picture","content":{"blocks":[{"type":"image","src":)" + quoted(url) + "}]}}" +
           members + "}";
}

std::string outweighing(std::string const& body)
{
    std::string const start = R"({"mime":{)";
    // A body that does not begin with exactly this text comes back unchanged. Otherwise the new
    // member goes in front of the first one, with a comma between them, so the document must not
    // be empty.
    if (body.compare(0, start.size(), start) != 0) return body;
    return start + R"("weight":")" + std::string(450000, '<') + R"(",)" + body.substr(start.size());
}

std::string spacers()
{
    std::string const spacer = R"({"type":"spacer","height":4})";
    std::string blocks = spacer;
    // Starts at 1 because the first block is already there without a comma. 300,000 blocks of 28
    // bytes and 299,999 commas make about 8.7 MB.
    for (int i = 1; i < 300000; ++i) blocks.append(",").append(spacer);
    return R"({"mime":{"subject":"Spacers","content":{"blocks":[)" + blocks + "]}}}";
}

std::string htmlBlock(std::string const& html, int version)
{
    return R"({"mime":{"version":)" + std::to_string(version) +
           R"(,"subject":"HTML","to":["ann@example.net"],"content":{"blocks":[{"type":"html","content":)" +
           quoted(html) + "}]}}}";
}

std::string rawHtml(std::string const& html)
{
    // Here "content" is the HTML string itself, not an object with blocks; that is what sets this
    // request apart from htmlBlock().
    return R"({"mime":{"version":28,"subject":"HTML","to":["ann@example.net"],"content":)" + quoted(html) + "}}";
}

long sample(std::map<std::string, std::string> const& samples, std::string const& name)
{
    auto const found = samples.find(name);
    // strtol stops at the first character that is not part of a whole number, so "12.5" gives 12.
    return found == samples.end() ? -1 : std::strtol(found->second.c_str(), nullptr, 10);
}

uint64_t status(pid_t pid, std::string const& key)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line)) {
        // The colon makes the whole key match, not just its beginning. stoull skips the blanks and
        // stops before the unit: "VmRSS:  1234 kB" gives 1234 * 1024 = 1263616. Only keys with a
        // kB figure make sense here, and one whose value is text would throw.
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

} // namespace AppTest
