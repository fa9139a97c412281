#pragma once

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Some tests need what only root may do: the scripted name servers listen on
// port 53 of 127.x addresses, and the isolation helper gives a child private
// mount and host-name namespaces. CI runs as root; anywhere else such a test
// is skipped, saying why, rather than failing. A test that needs root starts
// with the check for what it needs:
//
//     SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
//
// Each check answers "" when this process may do it, otherwise the reason.
// The answer is found once per process (the probe binds a socket or forks a
// child) and is safe to ask from several threads.

namespace Glimmerant::Testing {

// Binding port 53 of a loopback address.
inline std::string port53()
{
    static std::string const reason = [] {
        int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return std::string("no UDP socket: ") + std::strerror(errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(0x7F350035); // 127.53.0.53, used by no test
        int result = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int error = errno;
        close(probe);
        // In use means allowed: only a refusal says we may not.
        if (result != 0 && (error == EACCES || error == EPERM)) {
            return std::string("binding port 53 on 127.x: ") + std::strerror(error);
        }
        return std::string();
    }();
    return reason;
}

// Private mount and host-name namespaces in a forked child, with the whole
// mount tree made private and a file bound over another.
inline std::string namespaces()
{
    static std::string const reason = [] {
        pid_t child = fork();
        if (child < 0) return std::string("fork: ") + std::strerror(errno);
        if (child == 0) {
            bool ok = unshare(CLONE_NEWNS | CLONE_NEWUTS) == 0 &&
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      mount("/dev/null", "/dev/null", nullptr, MS_BIND, nullptr) == 0;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
        return std::string("private mount and host-name namespaces are not permitted");
    }();
    return reason;
}

} // namespace Glimmerant::Testing

// Skips the calling test (it must be called in the test body or SetUp) when
// the check answers a reason.
#define SKIP_UNLESS_ROOT(check)                                            \
    if (std::string const skipReason_ = (check); !skipReason_.empty())     \
    GTEST_SKIP() << "needs root: " << skipReason_

