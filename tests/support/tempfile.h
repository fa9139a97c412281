#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A file of its own for one test, made with mkstemp under /tmp and removed
// when the object goes. Not copyable.

namespace Glimmerant::Testing {

class TempFile {
public:
    explicit TempFile(std::string const& content)
    {
        char name[] = "/tmp/glimmerant-test-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        _path = name;
        bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(fd);
        if (!written) throw std::runtime_error("write failed");
    }
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile() { unlink(_path.c_str()); }

    std::string const& path() const { return _path; }

private:
    std::string _path;
};

} // namespace Glimmerant::Testing
