#pragma once

#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the server tests need around a server: a private loop on a thread of
// its own (the server and its handler live there), blocking clients on
// 127.0.0.1 that read responses the way a simple HTTP client does, and the
// outside programs (curl, Python's Prometheus parser) that check the server
// against implementations not our own.

namespace HttpdTest {

// A private loop run on its own thread until the object goes.
class LoopThread : private Quillmere::Event::SyncHandler {
public:
    LoopThread();
    ~LoopThread() override;

    // Runs `task` on the loop thread and waits until it has run.
    void call(std::function<void()> const& task);

    // Runs `task` on the loop thread after `seconds`, without waiting.
    void later(double seconds, std::function<void()> task);

    Quillmere::Event::Loop* loop() { return &_loop; }

private:
    void onSynchronize() override;

    Quillmere::Event::ThreadLoop _loop;
    Quillmere::Event::SyncWatcher _wake;
    std::mutex _mutex;
    std::deque<std::function<void()>> _tasks;
    std::vector<std::unique_ptr<Quillmere::Event::TimerHandler>> _timers;
    std::thread _thread;
};

// One response as a client reads it.
struct Response {
    std::string raw;        // the head and body as received
    std::string statusLine; // without CR LF
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// A blocking TCP client of 127.0.0.1 (or another loopback address). Every
// read gives up after 10 seconds, so a server that does not answer fails a
// test instead of hanging it.
class Client {
public:
    explicit Client(uint16_t port, char const* address = "127.0.0.1");
    ~Client();

    void send(std::string const& bytes);

    // Reads one response: the head, then a body of the content length, or
    // to the end of the stream when the response has none. Bytes behind it
    // stay for the next call. status 0 when the stream ended first.
    Response response();

    // Everything until the server closes (what was left included).
    std::string rest();

    // Exactly `size` bytes, or fewer when the stream ends or the read
    // times out first.
    std::string take(size_t size);

    // Whether the server closes the connection (within the read time).
    bool closed();

    // Whether anything arrives within `seconds` (no bytes taken).
    bool readable(double seconds);

    // Ends sending (half close) or the whole connection at once.
    void shutdownWrite();
    void close();

    int fd() const { return _fd; }

private:
    // Reads more; false at the end of the stream or on time-out.
    bool more();

    int _fd = -1;
    std::string _pending;
};

// Runs `program` with `arguments` and gives its standard output (input:
// `input`). `status` gets the exit status (-1 when it could not run).
std::string run(std::vector<std::string> const& arguments, std::string const& input, int& status);

} // namespace HttpdTest
