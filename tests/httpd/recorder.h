#pragma once

#include "peers.h"

#include "dns/ipaddress.h"
#include "httpd/handler.h"
#include "httpd/server.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A handler that notes what it is told (for the test thread to read) and
// answers in simple, checkable ways; and a server of it on a loop thread.

namespace HttpdTest {

class Recorder : public Quillmere::Httpd::Handler {
public:
    using Fetch = std::function<Quillmere::Httpd::Collector*(Quillmere::Httpd::Connection*,
                                                             Quillmere::Httpd::Header const&)>;

    // Replaces the answer to GET (set before serving). By default a GET is
    // answered 200 with its path as body; "/status/N" with status N and no
    // body; "/throw" throws std::runtime_error "handler failed".
    Fetch fetch;

    // What happened, in order: "connected", "proxied", "fetch <resource>",
    // "form <name>=<value>,...", "data <bytes>", "error <text>".
    std::vector<std::string> events() const;

    // The events that begin with `prefix`.
    std::vector<std::string> events(std::string const& prefix) const;

    void add(std::string event);

    void onConnected(Quillmere::Httpd::Premature* connection) override;
    void onProxied(Quillmere::Httpd::Premature* connection, Quillmere::Network::ProxyHeader const& header) override;
    Quillmere::Httpd::Collector* onFetch(Quillmere::Httpd::Connection* connection,
                                         Quillmere::Httpd::Header const& header) override;
    Quillmere::Httpd::Collector* onSubmit(Quillmere::Httpd::Connection* connection,
                                          Quillmere::Httpd::Header const& header,
                                          Quillmere::Httpd::Variables const& variables) override;
    Quillmere::Httpd::Collector* onSubmit(Quillmere::Httpd::Connection* connection,
                                          Quillmere::Httpd::Header const& header, char const* data,
                                          size_t size) override;
    void onError(Quillmere::Httpd::Premature const* connection, char const* message) override;

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _events;
};

// A server for `handler` on 127.0.0.1 with a port the system picks, on a
// loop thread of its own; `setup` runs on that thread before it listens.
class Served {
public:
    explicit Served(Quillmere::Httpd::Handler* handler, int maxConnections = 0,
                    std::function<void(Quillmere::Httpd::Server&)> const& setup = {});
    ~Served();

    // Runs `task` on the server's thread and waits for it.
    void call(std::function<void()> const& task) { thread.call(task); }

    LoopThread thread;
    std::unique_ptr<Quillmere::Httpd::Server> server;
    uint16_t port = 0;
};

} // namespace HttpdTest
