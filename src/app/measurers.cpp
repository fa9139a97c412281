#include "app/measurers.h"

#include "event/loop.h"
#include "image/measuring.h"
#include "image/probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

extern char** environ;

using Quillmere::Image::Measuring;
namespace Memory = Quillmere::Toolbox::Memory;

namespace {

// How long no process is started after one could not start.
constexpr double unavailableSeconds = 10;

// How often a process that has ended is looked at until its status can be
// read.
constexpr double reapSeconds = 0.01;

// A memory file holding `bytes`, for the process to map; -1 where none
// could be made.
int memoryFile(std::string_view bytes)
{
    int const file = ::memfd_create("glimmerant-picture", MFD_CLOEXEC);
    if (file < 0) return -1;
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t const done = ::write(file, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            ::close(file);
            return -1;
        }
        written += static_cast<std::size_t>(done);
    }
    return file;
}

// What a status of a process that ended in a step says, for the log.
std::string endedWith(int status)
{
    if (WIFSIGNALED(status)) {
        std::string text = "signal " + std::to_string(WTERMSIG(status));
        if (char const* const name = ::sigabbrev_np(WTERMSIG(status))) text += std::string(" (SIG") + name + ")";
        return text;
    }
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

} // namespace

// One measuring process: starting, idle, in a step of a picture, dropping
// a picture it pinged, or ended. Its reports and its clock come to it on
// the loop. Once ended (by itself, or by the pool), it is reaped, its
// picture (if any) hears why, and the pool lets it go in its next sweep.
class Measurers::Process : public Quillmere::Event::IoHandler, private Quillmere::Event::TimerHandler {
public:
    enum class State { starting, idle, busy, dropping, ended };

    Process(Measurers& owner, pid_t pid, int socket)
        : _owner(owner), _pid(pid), _socket(socket), _reports(this, socket, EV_READ),
          _clock(this, Measurers::wallSeconds), _reap(this, reapSeconds, reapSeconds)
    {
        _reports.start(owner._loop->loop());
    }

    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    ~Process() override
    {
        _picture = nullptr;
        terminate();
        if (!_reaped) {
            // The daemon ends: the process goes at once (it was killed).
            int status = 0;
            while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        uncharge();
        if (_resident != 0) Memory::charge(Memory::process, -_resident);
    }

    State state() const { return _state; }
    Picture* picture() const { return _picture; }
    bool ready() const { return _ready; }
    // Ended and reaped: the pool may let it go.
    bool gone() const { return _state == State::ended && _reaped; }

    // Begins the ping of `picture`, priced `price` and granted `given`, its
    // bytes in `file` (-1: they follow the order); false where the order
    // could not be sent (the process has ended).
    bool ping(Picture* picture, uint64_t price, uint64_t given, int file)
    {
        std::string_view const bytes = picture->bytes();
        Measuring::Order const order{Measuring::Step::ping, Measurers::seconds, bytes.size(), given};
        if (!send(order, file, file < 0 ? bytes : std::string_view())) {
            terminate();
            return false;
        }
        _picture = picture;
        _step = Step::ping;
        _price = price;
        _given = given;
        charge(bytes.size() + given);
        _state = State::busy;
        _clock.start(_owner._loop->loop());
        return true;
    }

    // Ends the process at once; its picture is not told.
    void cancel()
    {
        _picture = nullptr;
        terminate();
    }

private:
    void onReadable(int) override
    {
        Measuring::Report report{};
        ssize_t const received = ::recv(_socket, &report, sizeof report, MSG_DONTWAIT);
        if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Its end, or what is no report of this program's in its turn: a
        // process that may have been taken over by what it decoded is
        // believed in nothing, and not used again.
        if (received != static_cast<ssize_t>(sizeof report) || !known(report.outcome)) return lost();
        resident(report.resident, report.kept);
        switch (_state) {
        case State::starting:
            if (report.outcome != Measuring::Outcome::ready) return lost();
            _state = State::idle;
            _ready = true;
            return _owner.pump();
        case State::dropping:
            _state = State::idle;
            return _owner.pump();
        case State::busy:
            return reported(report);
        case State::idle:
        case State::ended:
            return lost();
        }
    }

    static bool known(Measuring::Outcome outcome)
    {
        return outcome == Measuring::Outcome::ready || outcome == Measuring::Outcome::priced ||
               outcome == Measuring::Outcome::measured || outcome == Measuring::Outcome::notPicture ||
               outcome == Measuring::Outcome::memory;
    }

    Result result(Result::Outcome outcome) const
    {
        Result result;
        result.outcome = outcome;
        result.step = _step;
        result.price = _price;
        result.given = _given;
        return result;
    }

    // A report of the step under way.
    void reported(Measuring::Report const& report)
    {
        uncharge();
        if (_step == Step::ping && report.outcome == Measuring::Outcome::priced) return priced(report.price);
        switch (report.outcome) {
        case Measuring::Outcome::measured: {
            if (_step != Step::read || report.width == 0 || report.height == 0) return lost();
            Result measured = result(Result::Outcome::measured);
            measured.width = static_cast<std::size_t>(std::min<uint64_t>(report.width, SIZE_MAX));
            measured.height = static_cast<std::size_t>(std::min<uint64_t>(report.height, SIZE_MAX));
            _state = State::idle;
            finish(measured);
            break;
        }
        case Measuring::Outcome::notPicture:
            _state = State::idle;
            finish(result(Result::Outcome::notPicture));
            break;
        case Measuring::Outcome::memory: {
            // The process ends after such a report, and is not waited for.
            Result const overran = result(Result::Outcome::memory);
            terminate();
            finish(overran);
            break;
        }
        default:
            return lost();
        }
        _owner.pump();
    }

    // The ping found the read's price: the read, as granted, or the
    // picture dropped.
    void priced(uint64_t price)
    {
        _step = Step::read;
        _price = price;
        std::optional<uint64_t> const given = _picture->grant(Step::read, price);
        if (!given) {
            Result const declined = result(Result::Outcome::declined);
            if (send(Measuring::Order{Measuring::Step::drop, 0, 0, 0}, -1)) {
                _state = State::dropping;
                _clock.stop();
            } else {
                terminate();
            }
            finish(declined);
            return;
        }
        _given = *given;
        if (!send(Measuring::Order{Measuring::Step::read, 0, 0, _given}, -1)) return lost();
        charge(_picture->bytes().size() + _given);
    }

    // Tells the picture in hand of its end.
    void finish(Result const& result)
    {
        _clock.stop();
        uncharge();
        Picture* const picture = _picture;
        _picture = nullptr;
        _owner.tally();
        if (picture != nullptr) picture->ended(result);
    }

    // The process ended or spoke out of turn: ended, and its picture hears
    // why once its status can be read (a crash, or its processor time).
    void lost()
    {
        terminate();
        reap();
    }

    void onExpired(Quillmere::Event::TimerWatcher* timer) override
    {
        if (timer != &_clock) return reap();
        // Neither used its time nor answered: ended, the picture's time.
        Result const late = result(Result::Outcome::time);
        terminate();
        finish(late);
        _owner.pump();
    }

    // Reads its status once it has ended; looks again in a moment until
    // then.
    void reap()
    {
        if (_reaped) return;
        int status = 0;
        pid_t const found = ::waitpid(_pid, &status, WNOHANG);
        if (found == 0) {
            if (!_reap.running()) _reap.start(_owner._loop->loop());
            return;
        }
        _reaped = true;
        _reap.stop();
        if (!_ready) {
            _owner.unavailable("the measuring process ended as it started: " +
                               (found == _pid ? endedWith(status) : std::string("ended")));
        } else if (_picture != nullptr) {
            bool const time = found == _pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
            Result ended = result(time ? Result::Outcome::time : Result::Outcome::crashed);
            if (!time) ended.reason = found == _pid ? endedWith(status) : std::string("ended");
            finish(ended);
        }
        _owner.sweep();
        _owner.pump();
    }

    // Ends the process (it is reaped once gone): its socket closed, nothing
    // more heard of it.
    void terminate()
    {
        if (_state != State::ended) {
            if (!_reaped) ::kill(_pid, SIGKILL);
            _state = State::ended;
        }
        _clock.stop();
        _reports.stop();
        if (_socket >= 0) {
            ::close(_socket);
            _socket = -1;
        }
        uncharge();
        _owner.tally();
        if (!_reaped && !_reap.running()) _reap.start(_owner._loop->loop());
    }

    // Sends `order`, with the memory file `file` (-1: none) and `bytes`
    // after it.
    bool send(Measuring::Order const& order, int file, std::string_view bytes = {})
    {
        if (_socket < 0) return false;
        Measuring::Order copy = order;
        struct iovec vectors[2] = {{&copy, sizeof copy}, {const_cast<char*>(bytes.data()), bytes.size()}};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr message {};
        message.msg_iov = vectors;
        message.msg_iovlen = bytes.empty() ? 1 : 2;
        if (file >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            struct cmsghdr* const header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &file, sizeof(int));
        }
        ssize_t sent = 0;
        do {
            sent = ::sendmsg(_socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(sizeof copy + bytes.size());
    }

    // Charges `bytes` to the picture's account for the step under way.
    void charge(uint64_t bytes)
    {
        uncharge();
        _charged = static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX / 4));
        _chargedTo = _picture->account();
        Memory::charge(_chargedTo, _charged);
    }

    void uncharge()
    {
        if (_charged == 0) return;
        Memory::charge(_chargedTo, -_charged);
        _charged = 0;
    }

    // What the process holds itself, counted as the daemon's own, and of
    // that what its heap keeps free for the next pictures, which are the
    // requests' (as the free chunks kept for libxml2's trees are).
    void resident(uint64_t bytes, uint64_t kept)
    {
        int64_t const now = static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX / 4));
        Memory::charge(Memory::process, now - _resident);
        _resident = now;
        _kept = Memory::ForRequests(static_cast<int64_t>(std::min(bytes, kept)));
    }

    Measurers& _owner;
    pid_t _pid;
    int _socket;
    State _state = State::starting;
    bool _ready = false;
    bool _reaped = false;
    Picture* _picture = nullptr;
    Step _step = Step::ping;
    uint64_t _price = 0;
    uint64_t _given = 0;
    int64_t _charged = 0;
    Memory::Tag _chargedTo{};
    int64_t _resident = 0;
    Memory::ForRequests _kept;
    Quillmere::Event::IoWatcher _reports;
    Quillmere::Event::TimerWatcher _clock;
    Quillmere::Event::TimerWatcher _reap;
};

Measurers::Measurers(Quillmere::Event::Loop* loop, std::string program)
    : _loop(loop), _program(std::move(program)), _sweep(this, 0.0)
{
}

Measurers::~Measurers()
{
    _waiting.clear();
    // Out of the pool first: each process's end looks at the pool.
    std::vector<std::unique_ptr<Process>> processes;
    processes.swap(_processes);
    processes.clear();
}

std::string Measurers::besideThisProgram()
{
    char path[PATH_MAX];
    ssize_t const length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return Measuring::program;
    std::string self(path, static_cast<std::size_t>(length));
    std::size_t const slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + Measuring::program;
}

void Measurers::measure(Picture* picture)
{
    EVENT_ON_LOOP_THREAD(_loop);
    std::string_view const bytes = picture->bytes();
    std::optional<uint64_t> const price = Quillmere::Image::Probe::pingPrice(bytes.data(), bytes.size());
    if (!price || _loop->now() < _unavailableUntil) {
        Result result;
        if (price) result.reason = _unavailable;
        picture->ended(result);
        return;
    }
    _waiting.push_back(Waiting{picture, *price});
    tally();
    pump();
}

void Measurers::cancel(Picture* picture)
{
    EVENT_ON_LOOP_THREAD(_loop);
    auto const waiting = std::find_if(_waiting.begin(), _waiting.end(),
                                      [picture](Waiting const& waiting) { return waiting.picture == picture; });
    if (waiting != _waiting.end()) {
        _waiting.erase(waiting);
        tally();
        return;
    }
    for (auto& process : _processes) {
        if (process->picture() == picture) {
            process->cancel();
            break;
        }
    }
    pump();
}

void Measurers::pump()
{
    while (!_waiting.empty()) {
        auto const idle = std::find_if(_processes.begin(), _processes.end(), [](auto const& process) {
            return process->state() == Process::State::idle;
        });
        if (idle == _processes.end()) {
            std::size_t live = 0;
            bool starting = false;
            for (auto const& process : _processes) {
                if (process->state() != Process::State::ended) ++live;
                if (process->state() == Process::State::starting) starting = true;
            }
            if (!starting && live < processes && _loop->now() >= _unavailableUntil) spawn();
            break;
        }
        Waiting const next = _waiting.front();
        _waiting.pop_front();
        std::optional<uint64_t> const given = next.picture->grant(Step::ping, next.price);
        Result declined;
        declined.outcome = Result::Outcome::declined;
        declined.price = next.price;
        if (!given) {
            tally();
            next.picture->ended(declined);
            continue;
        }
        // A picture's bytes follow its order where they are few, else lie
        // in a memory file of their own.
        std::string_view const bytes = next.picture->bytes();
        int const file = bytes.size() <= Measuring::inlineBytes ? -1 : memoryFile(bytes);
        if (bytes.size() > Measuring::inlineBytes && file < 0) {
            Result none;
            none.reason = std::string("no memory file for its bytes: ") + std::strerror(errno);
            tally();
            next.picture->ended(none);
            continue;
        }
        bool const sent = (*idle)->ping(next.picture, next.price, *given, file);
        if (file >= 0) ::close(file);
        if (!sent) {
            // The process could not take it: it goes, and the picture waits
            // for the next, first in line.
            _waiting.push_front(next);
            sweep();
        }
        tally();
    }
    tally();
}

bool Measurers::spawn()
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        unavailable(std::string("no socket for a measuring process: ") + std::strerror(errno));
        return false;
    }
    // The process's end takes the descriptor it expects; one that is that
    // descriptor already would keep its close-on-exec.
    int theirs = sockets[1];
    if (theirs == Measuring::socket) {
        theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, Measuring::socket + 1);
        ::close(sockets[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, theirs, Measuring::socket);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, Measuring::socket + 1);
    // Signals as a new program has them: the daemon's own dispositions and
    // mask (SIGPIPE ignored, its exit signals watched) are not the
    // process's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* const arguments[] = {const_cast<char*>(_program.c_str()), nullptr};
    pid_t pid = 0;
    int const error = ::posix_spawn(&pid, _program.c_str(), &actions, &attributes, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (error != 0) {
        ::close(sockets[0]);
        unavailable("no measuring process " + _program + ": " + std::strerror(error));
        return false;
    }
    _processes.push_back(std::make_unique<Process>(*this, pid, sockets[0]));
    tally();
    return true;
}

void Measurers::unavailable(std::string const& reason)
{
    _unavailableUntil = _loop->now() + unavailableSeconds;
    _unavailable = reason;
    std::deque<Waiting> waiting;
    waiting.swap(_waiting);
    tally();
    for (Waiting const& picture : waiting) {
        Result result;
        result.reason = reason;
        picture.picture->ended(result);
    }
}

void Measurers::sweep()
{
    if (!_sweep.running()) _sweep.start(_loop->loop());
}

void Measurers::onExpired()
{
    // Out of the pool before they go: a process's end looks at the pool.
    std::vector<std::unique_ptr<Process>> gone;
    for (auto& process : _processes) {
        if (process->gone()) gone.push_back(std::move(process));
    }
    _processes.erase(std::remove(_processes.begin(), _processes.end(), nullptr), _processes.end());
    gone.clear();
    tally();
    pump();
}

void Measurers::tally()
{
    uint64_t busy = 0, live = 0;
    for (auto const& process : _processes) {
        if (process->picture() != nullptr) ++busy;
        if (process->state() != Process::State::ended) ++live;
    }
    _measuring.store(_waiting.size() + busy, std::memory_order_relaxed);
    _running.store(live, std::memory_order_relaxed);
}
