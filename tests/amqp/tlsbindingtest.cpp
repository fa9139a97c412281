// The AMQP library's own libssl binding: functions looked up by name, and
// what a secure connection does when libssl is not reachable or incomplete.
// Those bindings are made once per process, so the connection cases run in
// a fresh copy of this program (started with AMQPTEST_TLS_PROBE set), which
// reports before any test starts and exits.

#include "broker.h"

#include "amqp/function.h"
#include "amqp/openssl.h"
#include "openssl/openssl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace AmqpTest;

namespace {

// The child's side: connects once as AMQPTEST_TLS_PROBE says and writes
// the handler's events, separated by '|', to standard output.
//   none         no module handle (the global scope, which lacks libssl)
//   partial      a library that has SSL_CTX_new only
//   environment  the process's libssl; the CA file comes from the environment
const bool probing = [] {
    const char* mode = std::getenv("AMQPTEST_TLS_PROBE");
    if (mode == nullptr) return false;
    std::string output;
    if (dlsym(RTLD_DEFAULT, "SSL_CTX_new") != nullptr) {
        output = "libssl is in the global scope";
    } else {
        std::string address = tlsBrokerAddress("localhost", "");
        if (std::strcmp(mode, "partial") == 0) {
            AMQP::openssl(dlopen(AMQPTEST_PARTIALSSL, RTLD_NOW | RTLD_LOCAL));
        } else if (std::strcmp(mode, "environment") == 0) {
            enableTls();
        }
        Loop loop;
        Recorder handler(loop.get());
        handler.ready = [](AMQP::TcpConnection* connection) { connection->close(); };
        AMQP::TcpConnection connection(&handler, AMQP::Address(address));
        if (!loop.run()) handler.events.push_back("hung");
        for (const auto& event : handler.events) output += event + "|";
    }
    (void)!write(STDOUT_FILENO, output.data(), output.size());
    _exit(0);
}();

// Runs this program as a probe with the given extra environment; what it wrote.
std::string probe(const std::vector<std::string>& settings)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The child runs no tests: no shard settings.
        if (std::strncmp(*entry, "GTEST_", 6) != 0) variables.emplace_back(*entry);
    }
    variables.insert(variables.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};

    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    pid_t child = -1;
    int started = posix_spawn(&child, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    while (started == 0 && (n = read(channel[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
    close(channel[0]);
    if (started != 0) return "spawn failed";
    int status = 0;
    waitpid(child, &status, 0);
    return output;
}

TEST(TlsBindingTest, FunctionsAreLookedUpByName)
{
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(libc, nullptr);
    AMQP::Function<size_t(const char*)> length(libc, "strlen");
    ASSERT_TRUE(length.valid());
    EXPECT_EQ(length("hello"), 5u);

    AMQP::Function<int(int)> missing(libc, "glimmerant_no_such_function");
    EXPECT_FALSE(missing);
    EXPECT_THROW(missing(1), std::bad_function_call);
    dlclose(libc);
}

TEST(TlsBindingTest, SecureConnectionNeedsAWholeLibssl)
{
    (void)probing;
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        std::string events;
    };
    // Without a usable libssl the attempt ends before any lookup or socket
    // ("connected" never comes).
    const std::vector<Case> cases = {
        {"no libssl in reach", {"AMQPTEST_TLS_PROBE=none"},
         "error:Secure connection cannot be established: libssl.so cannot be loaded|detached|"},
        {"libssl without most functions", {"AMQPTEST_TLS_PROBE=partial"},
         "error:Secure connection cannot be established: libssl lacks TLS_client_method|detached|"},
        {"CA file from the environment",
         {"AMQPTEST_TLS_PROBE=environment", "GLIMMERANT_AMQP_CACERTFILE=" + brokerCaFile()},
         "connected|ready|closed|lost|detached|"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(probe(test.settings), test.events);
    }
}

} // namespace
