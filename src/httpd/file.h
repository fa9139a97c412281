#pragma once

#include "httpd/realpath.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// File is one file of a served folder, found for a request and sent as the
// whole response: status line, "last-modified", "etag" and "cache-control"
// lines, and for 200 the type, the length and the contents; 304 when the
// request's if-none-match holds the tag (or "*") and its if-modified-since
// is not older than the file.
//
// A request names a file inside a root folder. It never leaves it: a path
// with a ".." segment is refused before anything is looked up, and so is a
// path whose resolved form (symbolic links followed) lies outside the
// root; the file actually opened is checked again, so that a link swapped
// in meanwhile does not lead out either.
//
// The contents are read whole, at most as many bytes as the file had when
// it was opened; tag and "content-length" are those of the bytes read and
// sent. A read error fails the request before anything is written.
//
// Blocking: meant for a connection's thread (Connection::filethread). The
// content type of a file without a known extension comes from one
// process-wide libmagic cookie, consulted under a process-wide mutex.
//
// Not copyable (intentionally: it stands for one lookup); any thread.

namespace Quillmere::Httpd {

class Connection;
class Features;

class File {
public:
    // A failure with the status that answers it: 403 for a path that leads
    // out of the root, 500 for a file that cannot be read.
    class Error : public std::runtime_error {
    public:
        Error(int status, std::string const& text) : std::runtime_error(text), _status(status) {}
        int status() const { return _status; }

    private:
        int _status;
    };

    // The path `path` inside `root` (a leading '/' stays inside: it is the
    // request's path). Throws Error 403 "path outside the served folder"
    // for a ".." segment, a NUL byte or a resolved path outside the
    // resolved root; std::runtime_error with the system's error text when
    // root or path cannot be resolved, and "not a real file" for a
    // directory or anything else that is not a regular file.
    File(std::string const& root, std::string const& path);
    File(File const&) = delete;
    File& operator=(File const&) = delete;
    virtual ~File() = default;

    // The resolved file.
    Realpath const& path() const { return _path; }

    // Answers the request with the file and returns the number of content
    // bytes sent (0 for 304 and HEAD). `lines` are extra header lines
    // (without CR LF) for a 200. The response ends with the connection's
    // finalize, or, when the peer stopped taking the contents, with its
    // close. Throws before anything is written: std::runtime_error with
    // the system's error text when the file cannot be opened, Error 403
    // when what was opened lies outside the root, Error 500 when reading
    // fails, and what OpenSSL's loading throws.
    size_t sendto(Connection* connection, Features const& features, std::vector<std::string> const& lines) const;

private:
    std::string _root;
    Realpath _path;
};

} // namespace Quillmere::Httpd
