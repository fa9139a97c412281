/*
 * Supplies the peers and observers that network tests talk to, plus the waiting that goes with
 * them. A scripted server answers by count of received bytes, and a recording handler turns
 * connection callbacks into log lines while sending its queued requests. Both work through
 * callbacks, so a test has to run the event loop, here with a time limit, before it looks at what
 * they gathered. Two real proxy programs run as child processes on ports picked beforehand, and
 * their constructors block until the port accepts a connection or the attempts run out.
 */
#include "peers.h"

#include "browse/header.h"
#include "network/buffer.h"
#include "network/netaddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using Quillmere::Browse::Connection;
using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

namespace Testing {

namespace {

// Remembers that the time limit passed; runUntil reads the flag between two turns of the loop.
class Stopper : public Quillmere::Event::TimerHandler {
public:
    using TimerHandler::onExpired;
    void onExpired() override { fired = true; }
    bool fired = false;
};

} // namespace

// Tests the condition before each turn, so one that already holds returns true without running the
// loop. A limit that expires gives false, even if the condition came true in that same turn.
bool runUntil(Quillmere::Event::Loop& loop, std::function<bool()> const& done, double limit)
{
    Stopper stopper;
    Quillmere::Event::TimerWatcher guard(&stopper, limit);
    // EVRUN_ONCE blocks until something happens; the running timer ensures that a silent loop
    // still wakes up and ends the wait.
    guard.start(loop.loop());
    while (!done() && !stopper.fired) ev_run(loop.loop(), EVRUN_ONCE);
    return !stopper.fired;
}

// Binds to port 0, which lets the system choose, and reads the choice back. A failure on the way
// gives 0.
uint16_t freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

ScriptedPeer::ScriptedPeer(Quillmere::Event::Loop* loop, std::vector<Step> script, bool close)
    : _listener(loop, this), _script(std::move(script)), _close(close)
{
    EXPECT_TRUE(_listener.listen(DNS::Ip("127.0.0.1"), 0, false));
    _port = Quillmere::Network::SocketAddress(&_listener).port();
}

ScriptedPeer::~ScriptedPeer() = default;

// Takes a single connection: the listener closes once the first is accepted. With an empty script
// that connection is closed at once, whatever the close flag says.
void ScriptedPeer::onConnect(TcpSocket* listening)
{
    _socket = std::make_unique<TcpSocket>(listening->loop(), listening, this);
    _listener.close();
    if (_script.empty()) _socket->close();
}

void ScriptedPeer::onData(TcpSocket* socket, Buffer* buffer)
{
    std::string got(buffer->size(), '\0');
    buffer->copyto(got.data(), 0, 0);
    buffer->shrink(got.size());
    received += got;
    // Steps go by byte counts, not by how the data was cut. With steps expecting 10 and 5 bytes,
    // 12 received bytes trigger the first reply and leave 2 towards the second, which needs 3
    // more; 15 at once trigger both.
    while (_step < _script.size() && received.size() - _consumed >= _script[_step].expect) {
        _consumed += _script[_step].expect;
        std::string const& reply = _script[_step++].reply;
        if (!reply.empty()) socket->write(reply.data(), reply.size(), true);
        if (_step == _script.size() && _close) socket->close();
    }
}

// Logs the full text but gives the hook only its first word: "header 200" reaches it as "header".
// The result is true only if a hook is set and returns true. The connection is null for failures
// and aborts.
bool Recorder::event(Connection* connection, std::string text)
{
    std::string word = text.substr(0, text.find(' '));
    log.push_back(std::move(text));
    return hook && hook(connection, word);
}

void Recorder::onFailed(char const* message)
{
    onFailedBecause(message, message);
}

void Recorder::onFailedBecause(char const* message, char const* why)
{
    cause = why;
    event(nullptr, std::string("failed ") + message);
}

void Recorder::onExpired(Connection* connection)
{
    event(connection, "expired");
}

void Recorder::onConnected(Connection* connection)
{
    event(connection, "connected");
}

void Recorder::onAvailable(Connection* connection)
{
    // A hook that returns true takes over this turn: nothing is sent or closed, and the next
    // queued request stays in place.
    if (event(connection, "available")) return;
    if (_next >= _requests.size()) {
        connection->close();
        return;
    }
    Request const& request = _requests[_next++];
    connection->request(request.method.c_str(), request.target.data(), request.target.size());
    for (std::string const& line : request.headers) connection->header(line.data(), line.size());
    connection->emptyline();
    if (!request.body.empty()) connection->send(request.body.data(), request.body.size());
    if (!request.chunks.empty()) {
        for (std::string const& chunk : request.chunks) connection->chunk(chunk.data(), chunk.size());
        // The empty chunk ends the chunked body.
        connection->chunk(nullptr, 0);
    }
}

void Recorder::onHeader(Connection* connection, Quillmere::Browse::Header const& header)
{
    event(connection, "header " + std::to_string(header.code()));
}

void Recorder::onChunk(Connection* connection, unsigned long size)
{
    event(connection, "chunk " + std::to_string(size));
}

void Recorder::onReceived(Connection* connection, char const* data, unsigned long size)
{
    // Appended before the hook runs, so the hook already sees this piece in the body.
    body.append(data, size);
    // Pieces are not logged: how the bytes are cut depends on the network.
    if (hook) hook(connection, "received");
}

void Recorder::onCompleted(Connection* connection)
{
    event(connection, "completed");
}

void Recorder::onError(Connection* connection, char const* message)
{
    event(connection, std::string("error ") + message);
}

void Recorder::onLost(Connection* connection)
{
    event(connection, "lost");
}

void Recorder::onClosed(Connection* connection)
{
    event(connection, "closed");
}

void Recorder::onAborted()
{
    event(nullptr, "aborted");
}

// Tries up to 500 times with 10 ms between attempts, so about five seconds when connections are
// refused at once. The successful probe is itself a connection that the server sees.
bool waitForPort(uint16_t port)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Microsocks::Microsocks() : _port(freePort())
{
    _process = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(_port)});
    _ready = _process->running() && waitForPort(_port);
}

Tinyproxy::Tinyproxy(uint16_t connectport) : _port(freePort())
{
    char name[] = "/tmp/glimmerant-tinyproxy-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    _config = name;
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before the proxy starts and reads it.
    std::ofstream(_config) << "Port " << _port << "\n"
                           << "Listen 127.0.0.1\n"
                           << "Allow 127.0.0.1\n"
                           << "ConnectPort " << connectport << "\n"
                           << "LogLevel Critical\n"
                           << "MaxClients 20\n";
    _process = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", _config});
    _ready = _process->running() && waitForPort(_port);
}

Tinyproxy::~Tinyproxy()
{
    // Killed rather than asked to stop: tinyproxy's SIGTERM only sets a flag
    // that its loop reads between two waits for a connection, so a signal
    // that comes just before it waits (as on a busy machine) leaves it
    // waiting for ever, and this destructor with it.
    _process->signal(SIGKILL);
    _process.reset();
    unlink(_config.c_str());
}

} // namespace Testing
