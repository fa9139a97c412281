/*
 * Queues incoming messages and hands them to waiting lookups later. Both add() methods tell the
 * handler that there is work; process() then takes messages from the front, parses them and looks
 * up the subscriber by identifier and server. Since a callback may destroy the socket, a watcher
 * is checked before members are used again.
 */
#include "dnslib/socket.h"

#include "dnslib/constants.h"
#include "dnslib/message.h"
#include "dnslib/processor.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>

namespace DNS {

void Socket::add(sockaddr const* sender, std::vector<unsigned char>&& message)
{
    uint16_t port = 0;
    if (sender->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, sender, sizeof v4);
        port = ntohs(v4.sin_port);
    } else if (sender->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, sender, sizeof v6);
        port = ntohs(v6.sin6_port);
    }
    // Only the port the query went to can answer it.
    if (port == Port) _received.emplace_back(Ip(sender), std::move(message));
    _handler->onActive(this);
}

void Socket::add(Ip const& server, std::vector<unsigned char>&& message)
{
    _received.emplace_back(server, std::move(message));
    _handler->onActive(this);
}

void Socket::onReceivedId(uint16_t) {}

size_t Socket::process(size_t max)
{
    Watcher watcher(this);
    size_t finished = 0;
    while (finished < max && watcher.valid() && !_received.empty()) {
        // The message is moved out and popped first, so it outlives the socket if a callback
        // destroys that.
        auto [server, bytes] = std::move(_received.front());
        _received.pop_front();
        try {
            Response response(bytes.data(), bytes.size());
            // Runs before the subscriber is told, and for answers nobody waits for too, so that a
            // TCP connection can release a query held back for this identifier.
            onReceivedId(response.id());
            if (!watcher.valid()) break;
            Processor* processor = subscriber(response.id(), server);
            if (processor != nullptr && processor->onReceived(server, response)) ++finished;
        } catch (std::runtime_error const&) {
            // a message that does not parse is dropped
        }
    }
    return finished;
}

} // namespace DNS
