/*
 * Runs an event loop on a thread of its own and plays blocking HTTP clients against the servers
 * living there. Work reaches the loop through a queue under one mutex: call() and later() append a
 * task and wake the loop, and onSynchronize() drains the queue on the loop thread. A client keeps
 * bytes received but not yet handed out in one buffer, which more() and closed() fill and
 * response(), rest() and take() empty, so responses sent back to back can be read one by one.
 */
#include "peers.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace HttpdTest {

namespace {

// A one-shot timer that runs a task and then is done.
class Delayed : public Quillmere::Event::TimerHandler {
public:
    Delayed(Quillmere::Event::Loop* loop, double seconds, std::function<void()> task)
        : _timer(this, seconds), _task(std::move(task))
    {
        _timer.start(loop->loop());
    }
    using TimerHandler::onExpired;
    void onExpired() override
    {
        // Moving the task into a local releases what it captured when this returns; the spent
        // timer itself stays in the list of LoopThread until that is destroyed.
        auto task = std::move(_task);
        if (task) task();
    }

private:
    Quillmere::Event::TimerWatcher _timer;
    std::function<void()> _task;
};

} // namespace

LoopThread::LoopThread() : _wake(this)
{
    _wake.start(_loop.loop());
    _thread = std::thread([this] { _loop.run(); });
}

LoopThread::~LoopThread()
{
    // The queue is first in, first out, so tasks queued earlier still run, while timers that have
    // not expired are dropped without running theirs.
    call([this] {
        _timers.clear();
        _wake.stop();
        _loop.stop();
    });
    _thread.join();
}

void LoopThread::call(std::function<void()> const& task)
{
    // Calling this from the loop thread would deadlock, as it blocks the thread that has to run
    // the task. The queued lambda refers to these locals, so this frame must outlast it.
    std::mutex done;
    std::unique_lock<std::mutex> held(done);
    std::condition_variable signal;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.emplace_back([&] {
            task();
            // The lock cannot be had before the caller is inside wait(), and notifying under it
            // keeps the caller from returning and destroying `signal` too early.
            std::lock_guard<std::mutex> lock(done);
            finished = true;
            signal.notify_one();
        });
    }
    _wake.send();
    signal.wait(held, [&] { return finished; });
}

void LoopThread::later(double seconds, std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The timer is made and started on the loop thread, so `seconds` count from when the loop
    // reaches this task.
    _tasks.emplace_back([this, seconds, task = std::move(task)] {
        _timers.push_back(std::make_unique<Delayed>(&_loop, seconds, task));
    });
    _wake.send();
}

void LoopThread::onSynchronize()
{
    // One wake-up may stand for several tasks, so this goes on until the queue is empty. Each task
    // runs with the mutex released and can therefore call later() itself.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_tasks.empty()) return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
        }
        task();
    }
}

Client::Client(uint16_t port, char const* address)
{
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0) throw std::runtime_error(std::strerror(errno));
    timeval limit{10, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    int on = 1;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        // Saved first because close() may overwrite errno. The descriptor is closed here since the
        // destructor does not run when the constructor throws.
        int error = errno;
        ::close(_fd);
        throw std::runtime_error(std::strerror(error));
    }
}

Client::~Client()
{
    close();
}

void Client::send(std::string const& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which would end the whole test program.
        ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ADD_FAILURE() << "send failed: " << std::strerror(errno);
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

bool Client::more()
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            _pending.append(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

Response Client::response()
{
    Response response;
    size_t end;
    while ((end = _pending.find("\r\n\r\n")) == std::string::npos) {
        if (!more()) return response;
    }
    // Keeps the CR LF of the last header line, so that the loop below finds one behind every line.
    std::string head = _pending.substr(0, end + 2);
    size_t lineEnd = head.find("\r\n");
    response.statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 204 No Content" the code starts at offset 9 and atoi stops at the space. A line
    // of 12 characters or fewer leaves status 0.
    if (response.statusLine.size() > 12) response.status = std::atoi(response.statusLine.c_str() + 9);
    for (size_t at = lineEnd + 2; at < head.size();) {
        size_t next = head.find("\r\n", at);
        std::string line = head.substr(at, next - at);
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t value = line.find_first_not_of(' ', colon + 1);
        response.headers[name] = value == std::string::npos ? "" : line.substr(value);
        at = next + 2;
    }
    _pending.erase(0, end + 4);
    auto length = response.headers.find("content-length");
    if (response.status == 100) {
        // Interim: no body.
    } else if (length != response.headers.end()) {
        size_t size = std::stoul(length->second);
        while (_pending.size() < size && more()) {
        }
        response.body = _pending.substr(0, size);
        _pending.erase(0, response.body.size());
    } else {
        while (more()) {
        }
        response.body.swap(_pending);
    }
    response.raw = head + "\r\n" + response.body;
    return response;
}

std::string Client::rest()
{
    while (more()) {
    }
    std::string result;
    result.swap(_pending);
    return result;
}

std::string Client::take(size_t size)
{
    while (_pending.size() < size && more()) {
    }
    std::string result = _pending.substr(0, size);
    _pending.erase(0, result.size());
    return result;
}

bool Client::closed()
{
    char byte;
    for (;;) {
        ssize_t n = ::recv(_fd, &byte, 1, 0);
        if (n == 0) return true;
        if (n > 0) {
            _pending += byte;
            continue;
        }
        if (errno == EINTR) continue;
        // A reset counts as closed; a time-out does not.
        return errno == ECONNRESET;
    }
}

bool Client::readable(double seconds)
{
    if (!_pending.empty()) return true;
    pollfd watch{_fd, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(seconds * 1000)) > 0;
}

void Client::shutdownWrite()
{
    ::shutdown(_fd, SHUT_WR);
}

void Client::close()
{
    if (_fd >= 0) ::close(_fd);
    // Makes the destructor harmless after an explicit close(): the old number may by then belong
    // to another socket of this process.
    _fd = -1;
}

std::string run(std::vector<std::string> const& arguments, std::string const& input, int& status)
{
    Testing::Run ran = Testing::runProgram(arguments, input);
    status = ran.status;
    return std::move(ran.output);
}

} // namespace HttpdTest
