#include "localserver.h"

#include "support.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ResponsiveTest {

namespace {

using TestSupport::sendAll;

// The longest request or answer either side reads.
constexpr size_t limit = 16 << 20;

void timeouts(int socket)
{
    timeval const wait{5, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

void HttpResources::get(char const* url, Callback const& callback)
{
    requested.emplace_back(url);
    std::shared_ptr<Quillmere::Responsive::Resource const> resource;
    std::string const address(url);
    std::string const prefix = "http://127.0.0.1:";
    // Only the loopback interface is ever asked.
    if (address.rfind(prefix, 0) == 0) {
        size_t const slash = address.find('/', prefix.size());
        std::string const port = address.substr(prefix.size(), slash - prefix.size());
        std::string const path = slash == std::string::npos ? "/" : address.substr(slash);
        int const connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection >= 0 && !port.empty() && port.size() <= 5 &&
            port.find_first_not_of("0123456789") == std::string::npos) {
            timeouts(connection);
            sockaddr_in const peer = loopback(static_cast<uint16_t>(std::stoul(port)));
            std::string answer;
            if (::connect(connection, reinterpret_cast<sockaddr const*>(&peer), sizeof peer) == 0 &&
                sendAll(connection, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
                char buffer[4096];
                for (ssize_t got; answer.size() < limit && (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
                    answer.append(buffer, static_cast<size_t>(got));
            }
            size_t const head = answer.find("\r\n\r\n");
            if (answer.rfind("HTTP/1.0 2", 0) == 0 && head != std::string::npos) {
                std::string type;
                size_t const field = answer.find("Content-Type: ");
                if (field != std::string::npos && field < head) {
                    size_t const from = field + std::strlen("Content-Type: ");
                    type = answer.substr(from, answer.find("\r\n", from) - from);
                }
                resource = std::make_shared<TestResource>(address, answer.substr(head + 4), type);
            }
        }
        if (connection >= 0) ::close(connection);
    }
    try {
        callback(resource);
    } catch (std::runtime_error const& error) {
        problems.emplace_back(error.what());
    }
}

} // namespace ResponsiveTest
