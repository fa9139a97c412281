#pragma once

// The web server that the daemon under test downloads pictures, feeds and
// imported blocks from: HTTP/1.0 on an ephemeral port of 127.0.0.1, one
// thread per connection, fixed answers (or redirects) by path and 404 for
// unknown paths.
// Paths below "/held/" are answered only once release() was called (or
// after a bound of 30 s, so that nothing waits for ever): they keep
// operations of the daemon in progress for as long as a test needs.
// Stops, releasing and joining every thread, when destroyed. Not copyable.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AppTest {

class AssetServer {
public:
    AssetServer();
    AssetServer(AssetServer const&) = delete;
    AssetServer& operator=(AssetServer const&) = delete;
    ~AssetServer();

    // Answers `path` (and, below "/held/", every path that ends with the
    // same file name) with `body` of the type `type`.
    void serve(std::string const& path, std::string body, std::string type);

    // Answers `path` with "302 Found" to `location`.
    void redirect(std::string const& path, std::string location);

    // The address of `path` on this server.
    std::string url(std::string const& path) const;

    // Lets every held request, now and later, be answered.
    void release();

    // The requests that arrived so far, and those waiting to be released.
    size_t requests() const;
    size_t held() const;

    // The heads of the requests so far (request line and header lines).
    std::vector<std::string> heads() const;

private:
    struct Answer {
        std::string body;
        std::string type;
        std::string location; // a redirect when not empty
    };

    void run();
    void answer(int connection);

    int _socket = -1;
    uint16_t _port = 0;
    bool _stop = false;
    bool _released = false;
    size_t _requests = 0;
    size_t _held = 0;
    std::vector<std::string> _heads;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::map<std::string, Answer> _answers;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

} // namespace AppTest
