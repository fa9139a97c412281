#pragma once

// The web server that the daemon under test downloads pictures, feeds and
// imported blocks from: the tests' HTTP server on a thread of its own
// (support/httpserver.h), HTTP/1.0 on an ephemeral port of 127.0.0.1, fixed
// answers (or redirects) by path and 404 for unknown paths.
// Paths below "/held/" are answered only once release() was called (or
// after a bound of 30 s, so that nothing waits for ever): they keep
// operations of the daemon in progress for as long as a test needs.
// Stops, dropping held requests and joining its thread, when destroyed. Not
// copyable; safe from any thread.

#include "support/httpserver.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace AppTest {

class AssetServer {
public:
    AssetServer() { _server.hold("/held/"); }
    // One that speaks TLS with `tls` (its addresses are https), or listens
    // on another address of the loopback net (another host to the daemon,
    // with downloads of its own at once). REQUIRES: `tls` outlives it.
    explicit AssetServer(Quillmere::OpenSSL::SslContext const* tls) : _server(nullptr, DNS::Ip("127.0.0.1"), tls)
    {
        _server.hold("/held/");
    }
    explicit AssetServer(DNS::Ip const& address) : _server(nullptr, address)
    {
        _server.hold("/held/");
    }

    // Answers `path` (and, below "/held/", every path that ends with the
    // same file name) with `body` of the type `type`.
    void serve(std::string const& path, std::string body, std::string type)
    {
        _server.serve(path, std::move(body), std::move(type));
    }

    // Answers `path` with "302 Found" to `location`.
    void redirect(std::string const& path, std::string location) { _server.redirect(path, std::move(location)); }

    // The address of `path` on this server.
    std::string url(std::string const& path) const { return _server.url(path); }

    // Holds the paths below `prefix` too, for at most `limit` seconds from
    // each request's arrival (a slow server), or until release().
    void hold(std::string const& prefix, double limit) { _server.hold(prefix, limit); }

    // Holds the paths below "/held/" until release() alone, however long
    // that takes: for a daemon whose downloads wait as long
    // (download-timeout), so that a busy machine's slowness cannot end a
    // hold that a test counts on.
    void holdUntilReleased() { _server.hold("/held/", 86400); }

    // Lets every held request, now and later, be answered.
    void release() { _server.release(); }

    // The requests that arrived so far, and those waiting to be released.
    size_t requests() const { return _server.requests().size(); }
    size_t held() const { return _server.held(); }

    // The heads of the requests so far (request line and header lines).
    std::vector<std::string> heads() const { return _server.heads(); }

    // The targets of the requests so far, as their request lines give them.
    std::vector<std::string> paths() const { return _server.paths(); }

private:
    Testing::HttpServerThread _server;
};

} // namespace AppTest
