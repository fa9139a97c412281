#pragma once

#include <string>
#include <sys/stat.h>

// Realpath is a path resolved to its absolute form without ".", ".." or
// symbolic links (realpath(3)), with the stat record of what it names.
//
// A plain value: intentionally copyable; any thread may use its own.

namespace Quillmere::Httpd {

class Realpath {
public:
    // Resolves `path` and stats the result. Throws std::runtime_error with
    // the system's error text (strerror) when either fails.
    explicit Realpath(char const* path);
    virtual ~Realpath() = default;

    // The resolved path.
    std::string const& path() const { return _path; }

    // The stat record of the resolved path.
    struct stat const& status() const { return _status; }

    bool directory() const { return S_ISDIR(_status.st_mode); }
    bool regular() const { return S_ISREG(_status.st_mode); }

    // Whether the path is `folder` or lies below it. REQUIRES: `folder` is
    // a resolved path.
    bool within(std::string const& folder) const;

private:
    std::string _path;
    struct stat _status;
};

} // namespace Quillmere::Httpd
