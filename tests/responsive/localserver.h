#pragma once

// A small HTTP server of the tests on 127.0.0.1, and resources that load
// from it over real HTTP: feeds, imported blocks and pictures come from a
// peer on the loopback interface, never from outside.

#include "responsive/resources.h"
#include "support/httpserver.h"

#include <string>
#include <utility>
#include <vector>

namespace ResponsiveTest {

// The tests' HTTP server on a thread of its own (support/httpserver.h),
// answering HTTP/1.0 GET requests with fixed answers by path on an
// ephemeral port of 127.0.0.1; unknown paths get 404. Stops and joins its
// thread when destroyed. Not copyable; safe from any thread.
class LocalServer {
public:
    // Answers `path` with `body` of the type `type` and the status `status`.
    void serve(std::string const& path, std::string body, std::string type, int status = 200)
    {
        _server.serve(path, std::move(body), std::move(type), status);
    }

    // The address of `path` on this server.
    std::string url(std::string const& path) const { return _server.url(path); }

    // The paths asked for so far, in order.
    std::vector<std::string> requests() const { return _server.paths(); }

private:
    Testing::HttpServerThread _server;
};

// Loads "http://127.0.0.1:<port>/..." addresses with a blocking HTTP/1.0
// GET and answers at once; every other address fails without any
// connection. A 2xx answer is the loaded item (its Content-Type the type),
// anything else a failed load. Problems the callbacks throw are collected
// as a conversion collects them.
class HttpResources : public Quillmere::Responsive::Resources {
public:
    void get(char const* url, Callback const& callback) override;

    std::vector<std::string> requested;
    std::vector<std::string> problems;
};

} // namespace ResponsiveTest
