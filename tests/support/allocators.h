#pragma once

#include <cstdlib>
#include <string>

// The allocators operators preload in front of a program's own (Debian's
// libjemalloc2 and libtcmalloc-minimal4, which scripts/setup installs), for
// the tests that run a program with one preloaded. Each defines malloc's
// family and names of glibc's that the program does not define: jemalloc
// malloc_usable_size, tcmalloc mallopt and glibc's own __libc_malloc.

namespace Glimmerant::Testing {

struct PreloadedAllocator {
    char const* name;
    // Its file name.
    char const* library;
};

inline constexpr PreloadedAllocator preloadedAllocators[] = {
    {"jemalloc", "libjemalloc.so.2"},
    {"tcmallocMinimal", "libtcmalloc_minimal.so.4"},
};

// The path of `library` (its links resolved) in the folders shared
// libraries are installed in; empty when it is not installed.
inline std::string installedLibrary(std::string const& library)
{
    for (char const* folder : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib64/", "/usr/lib/"}) {
        if (char* const path = realpath((folder + library).c_str(), nullptr)) {
            std::string const found = path;
            std::free(path);
            return found;
        }
    }
    return std::string();
}

} // namespace Glimmerant::Testing
