#pragma once

// What the end-to-end tests of the daemon share: a private loop with a
// connection to the local broker, a caller's client, an input queue and a
// reply queue of the test's own, a web server for the documents' pictures,
// and the daemon started against them.

#include "assetserver.h"
#include "daemon.h"
#include "rabbit/brokerfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace AppTest {

class LoopHold;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs the test's loop until `done` holds, at most `seconds`; whether it
    // holds.
    bool runUntil(std::function<bool()> const& done, double seconds = 30);

    // Makes a queue of its own, named from `prefix` and declared with
    // `arguments`, the test's input queue; whether the broker declared it.
    bool declareInput(std::string const& prefix, AMQP::Table const& arguments = AMQP::Table());

    // The daemon on the test's input queue: broker address in the
    // configuration file (the local broker's, or `address`), metrics on
    // 127.0.0.1 at a port the system picks, prefetch `qos`, `extra`
    // options, and `environment` beside this process's (see Daemon).
    std::unique_ptr<Daemon> start(int qos = 100, std::vector<std::string> const& extra = {},
                                  std::string const& address = RabbitTest::brokerAddress(),
                                  std::vector<std::string> const& environment = {});

    // Sends `body` to the input queue with the correlation id `id` and the
    // reply queue as reply-to.
    void send(std::string const& body, std::string const& id);

    // The replies with the correlation id `id`, waiting (bounded) until
    // there is at least one.
    std::vector<RabbitTest::Reply> replies(std::string const& id);

    // Whether the last two replies are those of `first` and `next`, in
    // either order (a small request may pass a larger one on its way to the
    // main loop); the two seen, for a failure's message, in `seen`.
    bool lastTwoAre(std::string const& first, std::string const& next, std::string& seen) const;

    // Waits until a reply came for every id; false when one is missing.
    bool answered(std::vector<std::string> const& ids, double seconds = 30);

    // Sends one more request after `ids` and checks, once it is answered,
    // that every request of `ids` got exactly one reply, none a failure.
    void expectEachAnsweredOnce(std::vector<std::string> const& ids);

    // Checks that the replies so far are those of `ids`, one each, and one
    // more (the message sent behind them), none a failure.
    void expectRepliesOnceEach(std::vector<std::string> const& ids);

    // The number of ready messages in the input queue.
    uint32_t waiting();

    // The metrics of a daemon, fetched until `done` holds for them (at most
    // `seconds`); the last page's samples.
    std::map<std::string, std::string> metricsWhen(Daemon& daemon,
                                                   std::function<bool(std::map<std::string, std::string> const&)> const& done,
                                                   double seconds = 20);

    // How many of `ids` have a reply so far.
    size_t answeredOf(std::vector<std::string> const& ids) const;

    // Whether the requests `ids` have settled in a daemon whose metrics
    // page is `page`: each answered, in hand or in the queue, and at least
    // one of the pictures `server` holds asked for (or all answered).
    bool settled(std::map<std::string, std::string> const& page, std::vector<std::string> const& ids,
                 AssetServer const& server) const;

    // Waits until the daemon's main loop has nothing to do (loopIdle()),
    // at most `seconds`; whether it has come to rest.
    bool loopComesToRest(Daemon& daemon, double seconds = 300);

    // Holds the daemon's main loop (LoopHold) as soon as it is idle, waiting
    // for that at most `seconds`; see held() and failure().
    std::unique_ptr<LoopHold> holdLoop(Daemon& daemon, double seconds = 300);
    // The same with the broker thread's loop: the connection, its
    // deliveries and the deadlines' alarms stand still while the main loop
    // goes on.
    std::unique_ptr<LoopHold> holdBrokerLoop(Daemon& daemon, double seconds = 300);

    // A daemon whose memory a test measures: start()'s with `extra` options
    // and downloads that wait as long as the test holds them, freed memory
    // going back at once as the daemon's own allocator does (the sanitizer
    // would otherwise keep it in quarantine), warmed by one request. `idle`
    // is its resident size then, from which its peak is counted (reset
    // then, resetPeak()).
    std::unique_ptr<Daemon> warmDaemon(std::vector<std::string> extra, uint64_t& idle);
    // How many daemons warmDaemon() has started.
    int warmed() const { return _warmed; }
    // Resets the peak resident size (VmHWM) of `daemon` to what it holds.
    static void resetPeak(Daemon const& daemon);
    // Whether `daemon` runs under a sanitizer: its runtime is among what
    // the process has mapped.
    static bool sanitized(Daemon const& daemon);

    RabbitTest::Loop loop;
    RabbitTest::Connection connection{loop};
    RabbitTest::Client client{connection.get()};
    std::string input = RabbitTest::uniqueName("app-input");
    std::string replyQueue;
    AssetServer assets;

private:
    int _warmed = 0;
};

// Runs `loop` until `done` holds, at most `seconds`; whether it holds.
bool runUntil(RabbitTest::Loop& loop, std::function<bool()> const& done, double seconds = 30);

// The metrics of a daemon, fetched until `done` holds for them (at most
// `seconds`) while `loop` runs; the last page's samples.
std::map<std::string, std::string> metricsWhen(
    RabbitTest::Loop& loop, Daemon& daemon,
    std::function<bool(std::map<std::string, std::string> const&)> const& done, double seconds = 20);

// Whether the main loop of the process `pid` (its main thread's event
// loop), or the loop of its thread `thread`, is idle: the thread sleeps in
// the loop's wait for events, with a time-out that is not zero (a loop with
// work pending asks for none). No other thread is looked at. False when it
// cannot be seen (the process gone, or not ours to look at).
bool loopIdle(pid_t pid);
bool loopIdle(pid_t pid, pid_t thread);

// The thread of the process `pid` named `name` (its comm), 0 when none is.
pid_t threadNamed(pid_t pid, std::string const& name);

// Holds the main loop of a process as one long call on it would (a layout,
// a parse that cannot stop), for as long as the test needs and however
// fast the machine is: its main thread is stopped (ptrace), the process's
// other threads go on. So the daemon's broker thread keeps serving the
// connection, watching deadlines and handing requests on while no request
// can begin. The thread is stopped only where its loop is idle (loopIdle()),
// so that it holds no lock another thread waits for; release() and the
// destructor let it go on where it was.
//
// The holder is the process's parent (the test that started it), which
// ptrace allows without privileges where it is allowed at all. The stop is
// waited for here, so Daemon::wait() and Daemon::port() still see only the
// process's end; a signal to the process while it is held could show
// there as a stop instead, so none is sent meanwhile. The loop of another
// thread of the process (the broker thread's) is held the same way, its
// thread alone stopped. Not copyable.
class LoopHold {
public:
    explicit LoopHold(pid_t pid) : LoopHold(pid, pid) {}
    // The loop of the thread `thread` of the process `pid`.
    LoopHold(pid_t pid, pid_t thread) : _pid(pid), _thread(thread) {}
    LoopHold(LoopHold const&) = delete;
    LoopHold& operator=(LoopHold const&) = delete;
    ~LoopHold() { release(); }

    // Stops the main thread if its loop is idle at that moment; whether it
    // is held now. Once ptrace has refused, tries no more.
    bool tryHold();
    // Lets the thread go on (nothing when none is held).
    void release();

    bool held() const { return _held; }
    // Whether ptrace is not allowed here (the test cannot hold a loop).
    bool refused() const { return _refused; }
    // Why nothing is held (empty once held).
    std::string const& failure() const { return _failure; }

private:
    pid_t _pid;
    pid_t _thread;
    bool _held = false;
    bool _refused = false;
    std::string _failure = "the daemon's loop was never idle";
};

// A number of a metrics page, -1 when missing.
long sample(std::map<std::string, std::string> const& samples, std::string const& name);

// A figure of /proc/<pid>/status (VmRSS, VmHWM, ...), in bytes (0 when
// missing).
uint64_t status(pid_t pid, std::string const& key);

// The peak resident size of `daemon` over `idle` (VmHWM since its
// clear_refs, less its resident size while it was idle), kept as the
// test's property peak_over_idle_MiB and held to `limit` plus the slack
// the README states, 48 MiB: under AddressSanitizer half the limit more,
// for its shadow (an eighth of every byte), the red zones and headers
// around every block, which the daemon's counts leave out, and its
// allocator's classes of sizes, each of which keeps what it frees for its
// own size (the heap of the Release daemon, which the test command runs
// these tests against too, is held to the slack alone); nothing is held
// under ThreadSanitizer, whose shadow and kept memory say nothing of the
// daemon's own. Returns the peak over idle.
uint64_t expectPeakWithin(Daemon const& daemon, uint64_t idle, uint64_t limit);

// The bytes of a file of tests/fixtures (`name` relative to it).
std::string fixture(std::string const& name);

// A text as a JSON string.
std::string quoted(std::string const& text);

// Whether a reply carries a message (code 0 and a "mime" text).
bool isMessage(RabbitTest::Reply const& reply);

// A request of a document of one picture at `url`, with `members` after
// "mime".
std::string picture(std::string const& url, std::string const& members = "");

// `body` (a request whose text begins with its document, `{"mime":{`) with
// a member in its document that its build leaves alone but that makes
// admission estimate the request at more than `memory-limit 256M` (some
// 450,000 "<", each estimated as a tag): while such a request is in hand,
// the daemon takes no other, and alone it is built. The limit such tests
// start their daemon with, and the option.
std::string outweighing(std::string const& body);
inline std::vector<std::string> const outweighedLimit = {"--memory-limit", "256M"};

// A request of 300,000 spacer blocks: more than the daemon lays out before
// any deadline of these tests (under the sanitizers, minutes of work), so
// its loop stays busy with them until their deadline stops the layout.
std::string spacers();

// A request of a document of version `version` with one html block of
// `html`, and of a raw-HTML document of `html`.
std::string htmlBlock(std::string const& html, int version = 28);
std::string rawHtml(std::string const& html);

} // namespace AppTest
