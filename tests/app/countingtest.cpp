// The daemon says at its start where the memory it takes is not counted:
// under a memory checker that takes every allocation itself, every account
// would read 0 and memory-limit would hold nothing, in silence.

#include "daemon.h"
#include "support/process.h"
#include "support/tempfile.h"
#include "toolbox/sanitizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Counting, TheDaemonSaysWhereItsMemoryIsNotCounted)
{
#if GLIMMERANT_ASAN || GLIMMERANT_TSAN
    GTEST_SKIP() << "a sanitized daemon does not run under valgrind";
#endif
    // A broker that refuses at once: the daemon ends after its start.
    Glimmerant::Testing::TempFile const config("rabbitmq-address: amqp://guest:guest@127.0.0.1:1/\n");
    std::vector<std::string> const daemon = {GLIMMERANT_DAEMON, "--config-file", config.path(), "--www-ip",
                                             "127.0.0.1", "--www-port", "0"};
    Testing::RunOptions options;
    options.limit = 300;
    std::string const line = "memory is not counted for any block: an allocator in front of the daemon's own takes "
                             "them (a memory checker's?), so memory-limit holds nothing";

    Testing::Run const alone = Testing::runProgram(daemon, options);
    EXPECT_NE(alone.errors.find("Connection refused"), std::string::npos) << alone.errors;
    EXPECT_EQ(alone.errors.find("memory is not counted"), std::string::npos) << alone.errors;

    std::vector<std::string> checked = {"valgrind", "--quiet"};
    checked.insert(checked.end(), daemon.begin(), daemon.end());
    Testing::Run const underChecker = Testing::runProgram(checked, options);
    EXPECT_NE(underChecker.errors.find("] " + line + "\n"), std::string::npos) << underChecker.errors;
}

} // namespace
