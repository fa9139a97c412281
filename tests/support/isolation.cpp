/*
 * Forks a child, rearranges its view of the file system, runs a function there and brings its text
 * back through a pipe. The child's exit code tells the two outcomes apart: 2 when the set-up
 * failed, with the error as text, and 0 once the function has been run. The resolver variant
 * writes two temporary files, has them bound over the system's and unlinks them whether the run
 * returns or throws.
 */
#include "support/isolation.h"

#include "support/scriptedserver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Testing {

std::string temporaryFile(std::string const& content)
{
    // An array rather than a literal, because mkstemp writes the chosen name over the X's.
    char path[] = "/tmp/glimmerant-dns-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    return path;
}

namespace {

void writeAll(int fd, std::string const& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

} // namespace

Isolated isolated(std::vector<std::pair<std::string, std::string>> const& mounts, std::function<std::string()> const& body,
                  std::string const& hostname)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    // No other thread may hold a lock (the allocator's) at the fork.
    ScriptedServer::pauseAll();
    pid_t pid = fork();
    // Also runs when fork returned -1, so the servers are not left paused when the next line
    // throws. The child skips it: fork copies only the calling thread.
    if (pid != 0) ScriptedServer::resumeAll();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipefd[0]);
        std::string failure;
        int error = 0;
        // The UTS namespace keeps the sethostname below from renaming the whole machine.
        int flags = CLONE_NEWNS | (hostname.empty() ? 0 : CLONE_NEWUTS);
        // Making every mount private must come before the binds; on a shared mount they would
        // propagate to the parent's namespace.
        if (unshare(flags) != 0) {
            // Saved at once, since later calls may change errno and the EPERM test below needs it.
            error = errno;
            failure = std::string("unshare: ") + std::strerror(error);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = errno;
            failure = std::string("private: ") + std::strerror(error);
        }
        for (auto& [file, target] : mounts) {
            if (!failure.empty()) break;
            if (mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                error = errno;
                failure = "bind " + target + ": " + std::strerror(error);
            }
        }
        if (failure.empty() && !hostname.empty() && sethostname(hostname.c_str(), hostname.size()) != 0) {
            error = errno;
            failure = std::string("sethostname: ") + std::strerror(error);
        }
        if (!failure.empty()) {
            // A test that meets this without root lacks its skip line.
            if (error == EPERM) failure += " (begin the test with SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces()))";
            writeAll(pipefd[1], failure);
            _exit(2);
        }
        std::string output;
        try {
            output = body();
        } catch (std::exception const& error) {
            // The child still exits with 0 here, so `ok` stays true and only the text shows the
            // exception.
            output = std::string("exception: ") + error.what();
        }
        writeAll(pipefd[1], output);
        _exit(0); // no exit handlers: the parent's objects are the parent's
    }
    // While the parent held this end open, the read loop would never see the end of the pipe.
    close(pipefd[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    // Waiting comes after draining: a child with more output than the pipe holds blocks in write
    // until somebody reads.
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Isolated result;
    // A child killed by a signal has not exited in this sense, so `ok` is false.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.output = output;
    return result;
}

std::string resolvConf(std::string const& nameserver, std::string const& extra)
{
    return "nameserver " + nameserver + "\noptions timeout:1 attempts:1\n" + extra;
}

Isolated resolving(ResolverFiles const& files, std::function<std::string()> const& body)
{
    std::string const resolv = temporaryFile(resolvConf(files.nameserver, files.extra));
    std::string const hostsFile = temporaryFile(files.hosts);
    Isolated result;
    try {
        result = isolated({{resolv, "/etc/resolv.conf"}, {hostsFile, "/etc/hosts"}}, body);
    } catch (...) {
        unlink(resolv.c_str());
        unlink(hostsFile.c_str());
        throw;
    }
    unlink(resolv.c_str());
    unlink(hostsFile.c_str());
    return result;
}

} // namespace Testing
