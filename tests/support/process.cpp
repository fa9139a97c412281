/*
 * Starts child programs with posix_spawnp and collects how they end. runProgram wires three pipes
 * to a child, feeds and drains them in one poll loop until both outputs close, then reaps the
 * child. Process instead leaves its child running on /dev/null, and its wait, signal and
 * destructor share _pid and _status: a set _status means the child has been reaped. The helpers
 * before them build argument and environment arrays and write to a pipe whose reader may be gone.
 */
#include "support/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Testing {

namespace {

// The argument vector of posix_spawn; it points into `arguments`.
std::vector<char*> pointers(std::vector<std::string> const& arguments)
{
    std::vector<char*> result;
    for (auto const& argument : arguments) result.push_back(const_cast<char*>(argument.c_str()));
    // The null pointer marks the end of the array for posix_spawn, which takes no count.
    result.push_back(nullptr);
    return result;
}

// This process's environment with `extra` ("NAME=value") replacing the
// variables of the same names.
std::vector<std::string> environment(std::vector<std::string> const& extra)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable(*entry);
        bool replaced = false;
        for (auto const& added : extra) {
            // The name keeps its '=', so "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1"
            // alone.
            std::string const name = added.substr(0, added.find('=') + 1);
            if (variable.compare(0, name.size(), name) == 0) replaced = true;
        }
        if (!replaced) variables.push_back(std::move(variable));
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// Writes to the child's input without the SIGPIPE that a child which
// stopped reading would raise: the signal is blocked on this thread for the
// call, and one it left pending is taken before it is unblocked.
ssize_t writeInput(int fd, char const* data, size_t size)
{
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    ssize_t const n = write(fd, data, size);
    int const error = errno;
    // Only a write that failed with EPIPE raised the signal. The zero timeout takes it without
    // waiting should none be pending.
    if (n < 0 && error == EPIPE) {
        timespec const none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The caller tells a full pipe (EAGAIN) from a closed one by errno, which the signal calls may
    // have changed.
    errno = error;
    return n;
}

// Turns a waitpid status into one number: an exit code as it is, a signal as 128 more, so SIGTERM
// (15) gives 143.
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

Run runProgram(std::vector<std::string> const& arguments, RunOptions const& options)
{
    Run run;
    // Close-on-exec keeps these ends out of children that other threads spawn meanwhile; a stray
    // copy of a write end would hold back end of file. The dup2 actions below give the child its
    // own copies as 0, 1 and 2.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        run.errors = "pipe failed";
        return run;
    }
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        // Whatever of them was made goes with the process's end; a test
        // that meets this has failed anyway.
        close(in[0]);
        close(in[1]);
        run.errors = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    std::vector<char*> argv = pointers(arguments);
    // Kept in a variable because envp points into its strings, which must live until the spawn
    // returns.
    std::vector<std::string> const variables = environment(options.environment);
    std::vector<char*> envp = pointers(variables);
    pid_t pid = -1;
    // The error comes back as the result, not in errno.
    int const failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must go from this process: while out[1] or err[1] stayed open here, the
    // reads below would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        run.errors = std::strerror(failed);
        return run;
    }

    // Input and output at once: a program may answer before it has read
    // all it is given, and a full pipe either way would stop both sides.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    int input = in[1];
    // With nothing to send, closing at once gives the child end of file; poll skips a negative
    // descriptor.
    if (options.input.empty()) {
        close(input);
        input = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input, POLLOUT, 0}};
    std::string* const sinks[2] = {&run.output, &run.errors};
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.limit);
    bool killed = false;
    // Runs until both outputs reach end of file; unsent input alone doesn't keep it going.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int wait = -1;
        if (options.limit > 0) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid, SIGKILL);
                killed = true;
                break;
            }
            // The cast cut the fraction off, so 250.7 ms left waits 251 and not 250, waking past
            // the deadline rather than just short of it.
            wait = static_cast<int>(left.count()) + 1;
        }
        if (poll(fds, 3, wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too: what is left in the pipe comes first, then
            // the 0 that closes it.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t const got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t const n = writeInput(fds[2].fd, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A program that stops reading early gets no more.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    // Comes before waitpid so that a child still reading its input gets end of file and can
    // finish.
    for (pollfd const& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1 here, unlike Process::wait.
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Run runProgram(std::vector<std::string> const& arguments, std::string const& input, std::string const& directory)
{
    RunOptions options;
    options.input = input;
    options.directory = directory;
    return runProgram(arguments, options);
}

Process::Process(std::vector<std::string> const& arguments, std::string const& directory)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> argv = pointers(arguments);
    pid_t pid = -1;
    // _pid is set only on success, as a failed spawn leaves pid unspecified; at -1 the other
    // methods do nothing.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) _pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process()
{
    // Once reaped, the process id may belong to another process, so it must not be signalled
    // again.
    if (_pid <= 0 || _status) return;
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
}

void Process::signal(int signum)
{
    if (_pid > 0 && !_status) kill(_pid, signum);
}

std::optional<int> Process::wait(double seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Asks at least once, even for 0 seconds, then every 10 ms. The status is kept, since a child
    // can be reaped only once, and later calls return it at once.
    while (_pid > 0 && !_status) {
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _status = exitStatus(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return _status;
}

} // namespace Testing
