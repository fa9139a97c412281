#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

// A file that lives in memory only, for the readers that take a path: each
// write() replaces its content, and path() names it through /proc, so that
// fuzzing leaves nothing on disk and reads no other file.

namespace Fuzz {

class MemoryFile {
public:
    MemoryFile() : _fd(memfd_create("fuzz", 0)), _path("/proc/self/fd/" + std::to_string(_fd)) {}
    MemoryFile(MemoryFile const&) = delete;
    MemoryFile& operator=(MemoryFile const&) = delete;
    ~MemoryFile() { close(_fd); }

    // Replaces the content with `text`.
    void write(std::string_view text)
    {
        if (ftruncate(_fd, 0) != 0) return;
        for (size_t at = 0; at < text.size();) {
            ssize_t written = pwrite(_fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
            if (written <= 0) return;
            at += static_cast<size_t>(written);
        }
    }

    std::string const& path() const { return _path; }

private:
    int _fd;
    std::string _path;
};

} // namespace Fuzz
