#pragma once

#include "browse/connection.h"
#include "browse/handler.h"
#include "browse/httpconnection.h"
#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "network/tcphandler.h"
#include "network/tcpsocket.h"
#include "support/httpserver.h"
#include "support/process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The peers of the download connection tests, all on 127.0.0.1 (or ::1) and
// on the test's own loop: the tests' HTTP server (support/httpserver.h), a
// scripted proxy that answers fixed bytes, a handler that records every
// event, and Debian's microsocks and tinyproxy started as child processes on
// ephemeral ports.

namespace Testing {

// Runs the loop until `done` holds; false when `limit` seconds passed
// first (the test then fails instead of hanging).
bool runUntil(Quillmere::Event::Loop& loop, std::function<bool()> const& done, double limit = 20.0);

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();

// A proxy (or server) that accepts connections and, for every `expect`
// bytes it receives, answers the next reply of its script; it closes after
// the last one when `close` is set, or at once when the script is empty.
class ScriptedPeer : public Quillmere::Network::TcpHandler {
public:
    struct Step {
        size_t expect;
        std::string reply;
    };
    ScriptedPeer(Quillmere::Event::Loop* loop, std::vector<Step> script, bool close);
    ~ScriptedPeer() override;

    uint16_t port() const { return _port; }
    std::string received;

    void onConnect(Quillmere::Network::TcpSocket* listening) override;
    void onData(Quillmere::Network::TcpSocket* socket, Quillmere::Network::Buffer* buffer) override;

private:
    Quillmere::Network::TcpSocket _listener;
    std::unique_ptr<Quillmere::Network::TcpSocket> _socket;
    std::vector<Step> _script;
    size_t _step = 0;
    size_t _consumed = 0;
    bool _close;
    uint16_t _port = 0;
};

// One request of a Recorder.
struct Request {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::string> headers = {};
    std::string body = {};       // sent with send() after the empty line
    std::vector<std::string> chunks = {}; // sent with chunk(), ended by a zero-length chunk
};

// A handler that writes its requests one per onAvailable, closes the
// connection when none is left, and logs every event as a short text:
//   "failed <text>", "expired", "connected", "available", "header <status>",
//   "chunk <size>", "completed", "error <text>", "lost", "closed", "aborted"
// (body bytes are collected in `body`, a failure's cause in `cause`).
// `hook`, when set, runs after each
// event is logged with the connection (null for onFailed and onAborted)
// and the event's first word; when it returns true the default action of
// onAvailable is skipped.
class Recorder : public Quillmere::Browse::Handler {
public:
    explicit Recorder(std::vector<Request> requests = {}) : _requests(std::move(requests)) {}

    std::vector<std::string> log;
    std::string body;
    std::string cause; // of the last failure
    std::function<bool(Quillmere::Browse::Connection*, std::string const&)> hook;

    void onFailed(char const* message) override;
    void onExpired(Quillmere::Browse::Connection* connection) override;
    void onConnected(Quillmere::Browse::Connection* connection) override;
    void onAvailable(Quillmere::Browse::Connection* connection) override;
    void onHeader(Quillmere::Browse::Connection* connection, Quillmere::Browse::Header const& header) override;
    void onChunk(Quillmere::Browse::Connection* connection, unsigned long size) override;
    void onReceived(Quillmere::Browse::Connection* connection, char const* data, unsigned long size) override;
    void onCompleted(Quillmere::Browse::Connection* connection) override;
    void onError(Quillmere::Browse::Connection* connection, char const* message) override;
    void onLost(Quillmere::Browse::Connection* connection) override;
    void onClosed(Quillmere::Browse::Connection* connection) override;
    void onAborted() override;
    void onFailedBecause(char const* message, char const* cause) override;

private:
    bool event(Quillmere::Browse::Connection* connection, std::string text);
    std::vector<Request> _requests;
    size_t _next = 0;
};

// Whether something accepts TCP connections on 127.0.0.1:port within a few
// seconds (a started proxy is ready).
bool waitForPort(uint16_t port);

// microsocks on 127.0.0.1 and an ephemeral port.
class Microsocks {
public:
    Microsocks();
    uint16_t port() const { return _port; }
    bool ready() const { return _ready; }

private:
    uint16_t _port;
    std::unique_ptr<Process> _process;
    bool _ready = false;
};

// tinyproxy on 127.0.0.1 and an ephemeral port, with a configuration of its
// own: Listen and Allow 127.0.0.1, CONNECT allowed to `connectport` only.
class Tinyproxy {
public:
    explicit Tinyproxy(uint16_t connectport);
    ~Tinyproxy();
    uint16_t port() const { return _port; }
    bool ready() const { return _ready; }

private:
    uint16_t _port;
    std::string _config;
    std::unique_ptr<Process> _process;
    bool _ready = false;
};

} // namespace Testing
