// The daemon starts and serves under an allocator an operator preloads in
// front of its own (Debian's jemalloc and tcmalloc): the dynamic linker
// binds the names the daemon defines (malloc, operator new, ...) to the
// daemon's own, and those it does not (malloc_usable_size, mallopt, and
// tcmalloc's __libc_malloc too) to the preloaded library's, so a daemon that
// called glibc's allocator by those names sized glibc's blocks with
// jemalloc's functions (and died before main) or took every block from
// tcmalloc. Its own allocator takes and sizes every block with glibc's own
// functions whatever is preloaded, so its count moves as without one, and
// its log says nothing of it: the line that says where memory is not
// counted (tested under valgrind in countingtest.cpp) follows the count,
// read here from the metrics page. The Release daemon: a sanitizer's
// runtime must come first in the process, before anything preloaded.

#include "servicefixture.h"

#include "support/allocators.h"
#include "toolbox/sanitizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

using AppTest::ServiceTest;

namespace {

// An allocator preloaded, or none (the daemon alone).
struct Preload {
    char const* name;
    char const* library;
};

void PrintTo(Preload const& preload, std::ostream* out) { *out << preload.name; }

std::vector<Preload> preloads()
{
    std::vector<Preload> all{{"none", nullptr}};
    for (auto const& allocator : Glimmerant::Testing::preloadedAllocators) {
        all.push_back({allocator.name, allocator.library});
    }
    return all;
}

// Whether `path` is mapped into the process `pid`.
bool mapped(pid_t pid, std::string const& path)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
    }
    return false;
}

class PreloadedAllocator : public ServiceTest, public ::testing::WithParamInterface<Preload> {};

TEST_P(PreloadedAllocator, TheDaemonServesAndCountsItsMemory)
{
    Preload const& preload = GetParam();
    std::vector<std::string> environment;
    std::string path;
    if (preload.library != nullptr) {
#if GLIMMERANT_ASAN || GLIMMERANT_TSAN
        GTEST_SKIP() << "a sanitizer's runtime must come first in the daemon, before anything preloaded";
#endif
        path = Glimmerant::Testing::installedLibrary(preload.library);
        if (path.empty()) GTEST_SKIP() << preload.library << " is not installed (scripts/setup installs it)";
        environment.push_back("LD_PRELOAD=" + path);
    }
    auto daemon = start(100, {}, RabbitTest::brokerAddress(), environment);
    send(AppTest::htmlBlock("<p>Hello <b>Ann</b></p>"), "small");
    runUntil([&] { return answeredOf({"small"}) > 0 || daemon->wait(0); }, 60);
    std::optional<int> const ended = daemon->wait(0);
    ASSERT_FALSE(ended) << "the daemon ended with status " << *ended << ": " << daemon->errors();
    auto const found = replies("small");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(AppTest::isMessage(found[0])) << found[0].body.substr(0, 200);
    if (!path.empty()) {
        EXPECT_TRUE(mapped(daemon->pid(), path)) << path;
    }

    // What the process holds after a request (its pools, its connections)
    // counts: the count moves. The line is written at the start, before
    // the daemon takes a request.
    auto const page = metricsWhen(
        *daemon, [](auto const& samples) { return AppTest::sample(samples, "glimmerant_memory_process_bytes") > 0; });
    bool const counted = AppTest::sample(page, "glimmerant_memory_process_bytes") > 0;
    EXPECT_TRUE(counted);
    std::string const errors = daemon->errors();
    EXPECT_EQ(errors.find("memory is not counted") != std::string::npos, !counted) << errors;
}

INSTANTIATE_TEST_SUITE_P(Allocators, PreloadedAllocator, ::testing::ValuesIn(preloads()),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
