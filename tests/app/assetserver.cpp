#include "assetserver.h"

#include "support/loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace AppTest {

namespace {

using TestSupport::sendAll;

// The file name of a path (after its last '/').
std::string fileName(std::string const& path) { return path.substr(path.rfind('/') + 1); }

} // namespace

AssetServer::AssetServer()
{
    TestSupport::LoopbackListener const listener = TestSupport::listenOnLoopback(64);
    _socket = listener.socket;
    _port = listener.port;
    _acceptor = std::thread([this] { run(); });
}

AssetServer::~AssetServer()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        _released = true;
    }
    _changed.notify_all();
    _acceptor.join();
    for (std::thread& thread : _threads) thread.join();
    ::close(_socket);
}

void AssetServer::serve(std::string const& path, std::string body, std::string type)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answers[path] = Answer{std::move(body), std::move(type), {}};
}

void AssetServer::redirect(std::string const& path, std::string location)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answers[path] = Answer{{}, {}, std::move(location)};
}

std::string AssetServer::url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void AssetServer::release()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
    }
    _changed.notify_all();
}

size_t AssetServer::requests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

size_t AssetServer::held() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _held;
}

std::vector<std::string> AssetServer::heads() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _heads;
}

void AssetServer::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stop) return;
        }
        pollfd waiting{_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        int const connection = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        timeval const wait{10, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        std::lock_guard<std::mutex> lock(_mutex);
        _threads.emplace_back([this, connection] {
            answer(connection);
            ::close(connection);
        });
    }
}

void AssetServer::answer(int connection)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t const got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
    }
    // "GET /path HTTP/1.x"
    size_t const start = request.find(' ');
    size_t const end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string const path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);

    std::unique_lock<std::mutex> lock(_mutex);
    ++_requests;
    _heads.push_back(request.substr(0, request.find("\r\n\r\n") + 2));
    auto found = _answers.find(path);
    if (path.rfind("/held/", 0) == 0) {
        ++_held;
        _changed.wait_for(lock, std::chrono::seconds(30), [this] { return _released; });
        --_held;
        found = _answers.find("/held/" + fileName(path));
    }
    std::string response;
    if (found == _answers.end()) {
        response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    } else if (!found->second.location.empty()) {
        response = "HTTP/1.0 302 Found\r\nLocation: " + found->second.location + "\r\nContent-Length: 0\r\n\r\n";
    } else {
        response = "HTTP/1.0 200 OK\r\nContent-Type: " + found->second.type +
                   "\r\nContent-Length: " + std::to_string(found->second.body.size()) + "\r\n\r\n" +
                   found->second.body;
    }
    lock.unlock();
    sendAll(connection, response);
}

} // namespace AppTest
