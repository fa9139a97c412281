/*
 * Supplies the HTTP handler and the server that the tests share. Callbacks run on the loop thread
 * and append to a list of events under a mutex, while the test thread reads copies of it. Served
 * creates, sets up and destroys its server on the loop thread, because that is where the server
 * runs.
 */
#include "recorder.h"

#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/variables.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quillmere::Httpd;

namespace HttpdTest {

std::vector<std::string> Recorder::events() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

std::vector<std::string> Recorder::events(std::string const& prefix) const
{
    std::vector<std::string> result;
    // Works on the copy from events(), which takes the mutex itself; locking here as well would
    // deadlock. An event shorter than the prefix does not match.
    for (std::string const& event : events()) {
        if (event.compare(0, prefix.size(), prefix) == 0) result.push_back(event);
    }
    return result;
}

void Recorder::add(std::string event)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(std::move(event));
}

void Recorder::onConnected(Premature*)
{
    add("connected");
}

void Recorder::onProxied(Premature*, Quillmere::Network::ProxyHeader const&)
{
    add("proxied");
}

Collector* Recorder::onFetch(Connection* connection, Header const& header)
{
    // Noted before the answer is made, so a test that sees this event may be ahead of the handler.
    // A task passed to Served::call() afterwards still runs behind it, as both use the loop
    // thread.
    add(std::string("fetch ") + header.resource().text());
    if (fetch) return fetch(connection, header);
    std::string path(header.resource().path());
    if (path.rfind("/status/", 0) == 0) {
        // "/status/" is 8 characters long, so "/status/204" leaves "204".
        connection->response(Features(header), std::stoi(path.substr(8)));
        return nullptr;
    }
    if (path == "/throw") throw std::runtime_error("handler failed");
    connection->response(Features(header), 200, "text/plain", path.data(), path.size());
    return nullptr;
}

Collector* Recorder::onSubmit(Connection* connection, Header const& header, Variables const& variables)
{
    std::string text;
    for (auto const& [name, value] : variables) text += (text.empty() ? "" : ",") + name + "=" + value;
    add("form " + text);
    connection->response(Features(header), 200, "text/plain", text.data(), text.size());
    return nullptr;
}

Collector* Recorder::onSubmit(Connection* connection, Header const& header, char const* data, size_t size)
{
    add("data " + std::string(data, size));
    std::string answer = std::to_string(size);
    connection->response(Features(header), 200, "text/plain", answer.data(), answer.size());
    return nullptr;
}

void Recorder::onError(Premature const*, char const* message)
{
    add(std::string("error ") + message);
}

Served::Served(Handler* handler, int maxConnections, std::function<void(Server&)> const& setup)
{
    thread.call([&] {
        server = std::make_unique<Server>(thread.loop(), nullptr, handler, maxConnections);
        if (setup) setup(*server);
        if (server->listen(Quillmere::Dns::IpAddress("127.0.0.1", false), 0, false)) port = server->port(false);
    });
    // Thrown here, on the test's own thread; a port still 0 is how the task reports that listen()
    // failed.
    if (port == 0) throw std::runtime_error("the test server does not listen");
}

Served::~Served()
{
    // Does nothing more if a test has already reset the server. The loop thread ends after this,
    // with the members.
    thread.call([&] { server.reset(); });
}

} // namespace HttpdTest
