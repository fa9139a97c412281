#pragma once

// A small HTTP server of the tests on 127.0.0.1, and resources that load
// from it over real HTTP: feeds, imported blocks and pictures come from a
// peer on the loopback interface, never from outside.

#include "responsive/resources.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ResponsiveTest {

// Answers HTTP/1.0 GET requests with fixed answers by path, on an ephemeral
// port of 127.0.0.1, on a thread of its own; unknown paths get 404. Stops
// and joins its thread when destroyed. Not copyable.
class LocalServer {
public:
    LocalServer();
    LocalServer(LocalServer const&) = delete;
    LocalServer& operator=(LocalServer const&) = delete;
    ~LocalServer();

    // Answers `path` with `body` of the type `type` and the status `status`.
    void serve(std::string const& path, std::string body, std::string type, int status = 200);

    // The address of `path` on this server.
    std::string url(std::string const& path) const;

    // The paths asked for so far, in order.
    std::vector<std::string> requests() const;

private:
    struct Answer {
        std::string body;
        std::string type;
        int status;
    };

    void run();
    void answer(int connection);

    int _socket = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::map<std::string, Answer> _answers;
    std::vector<std::string> _requests;
    std::thread _thread;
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
