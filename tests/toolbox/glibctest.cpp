// Glibc::find() gives glibc's own allocator functions, those the dynamic
// linker finds in glibc alone (dlsym on glibc's handle), also where an
// allocator preloaded in front of glibc defines some of the same names: the
// test runs again in a child of its own with each preloaded (outside the
// sanitizers, whose runtime must come first in a process).

#include "support/allocators.h"
#include "support/process.h"
#include "toolbox/glibc.h"
#include "toolbox/sanitizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace Glibc = Quillmere::Toolbox::Glibc;

namespace {

TEST(Glibc, FindsGlibcsOwnFunctions)
{
    void* const glibc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(glibc, nullptr) << dlerror();
    Glibc::Functions const found = Glibc::find();
    struct Case {
        char const* name;
        void* function;
    };
    Case const cases[] = {
        {"__libc_malloc", reinterpret_cast<void*>(found.malloc)},
        {"__libc_calloc", reinterpret_cast<void*>(found.calloc)},
        {"__libc_realloc", reinterpret_cast<void*>(found.realloc)},
        {"__libc_free", reinterpret_cast<void*>(found.free)},
        {"__libc_memalign", reinterpret_cast<void*>(found.memalign)},
        {"malloc_usable_size", reinterpret_cast<void*>(found.usableSize)},
        {"malloc_trim", reinterpret_cast<void*>(found.trim)},
        {"mallopt", reinterpret_cast<void*>(found.tune)},
        {"mallinfo2", reinterpret_cast<void*>(found.info)},
    };
    // With an allocator preloaded, some name of these reaches it first: the
    // child below is no test otherwise.
    bool shadowed = false;
    for (Case const& test : cases) {
        void* const own = dlsym(glibc, test.name);
        ASSERT_NE(own, nullptr) << test.name;
        EXPECT_EQ(test.function, own) << test.name;
        shadowed = shadowed || dlsym(RTLD_DEFAULT, test.name) != own;
    }
    char const* const preloaded = std::getenv("LD_PRELOAD");
    if (preloaded != nullptr && *preloaded != '\0') {
        EXPECT_TRUE(shadowed) << preloaded;
    }
    dlclose(glibc);

    // A block goes through the functions found as through glibc's names.
    void* const block = found.malloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(found.usableSize(block), 100u);
    found.free(block);
}

TEST(Glibc, FindsGlibcsOwnFunctionsBehindAPreloadedAllocator)
{
#if GLIMMERANT_ASAN || GLIMMERANT_TSAN
    GTEST_SKIP() << "a sanitizer's runtime must come first in a process, before anything preloaded";
#endif
    char self[4096];
    ssize_t const size = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(size, 0);
    self[size] = '\0';
    std::string missing;
    for (auto const& allocator : Glimmerant::Testing::preloadedAllocators) {
        std::string const path = Glimmerant::Testing::installedLibrary(allocator.library);
        if (path.empty()) {
            missing += std::string(" ") + allocator.library;
            continue;
        }
        Testing::RunOptions options;
        options.environment = {"LD_PRELOAD=" + path};
        options.limit = 300;
        Testing::Run const run = Testing::runProgram({self, "--gtest_filter=Glibc.FindsGlibcsOwnFunctions"}, options);
        EXPECT_EQ(run.status, 0) << allocator.name << ": " << run.output << run.errors;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << allocator.name << ": " << run.output;
    }
    if (!missing.empty()) GTEST_SKIP() << "not installed (scripts/setup installs them):" << missing;
}

} // namespace
