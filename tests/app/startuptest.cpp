// How the daemon ends when it cannot start: the message on standard error,
// the usage text only for option failures, exit status -1 (255); and a
// broker that refuses the login, which ends the run with one error line
// that never shows the password.

#include "daemon.h"
#include "rabbit/brokerfixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using AppTest::Daemon;

namespace {

// A socket listening on 127.0.0.1 at a port the system picked.
class Occupied {
public:
    // The address starts zeroed, so bind sees port 0 and the system picks a free one; getsockname
    // then writes the picked port back into the same struct. If a step fails, the later ones are
    // skipped and port stays 0, which the user of this class has to check.
    Occupied()
    {
        _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(_socket, 1) == 0 &&
            ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    // A copy would hold the same descriptor, and the two destructors would close it twice.
    Occupied(Occupied const&) = delete;
    Occupied& operator=(Occupied const&) = delete;
    ~Occupied() { ::close(_socket); }

    // In host byte order; 0 means that the socket is not listening.
    int port = 0;

private:
    int _socket;
};

} // namespace

TEST(DaemonStart, FailuresEndTheProcessWithTheirMessage)
{
    // Lives until the end of the test, so the port is still taken when the last case starts its
    // daemon on it.
    Occupied occupied;
    ASSERT_NE(occupied.port, 0);
    std::string const address = "rabbitmq-address: " + RabbitTest::brokerAddress() + "\n";
    std::string const queue = RabbitTest::uniqueName("app-start");
    struct Case {
        std::vector<std::string> arguments;
        std::string config;
        // The start of the expected standard error, not all of it; an empty string accepts any
        // text.
        std::string errors;
        bool usage;
    };
    Case const cases[] = {
        {{"--no-such-option", "1"}, address, "Failed to parse command line arguments: ", true},
        {{}, "no separator here\n", "Failed to parse config file ", true},
        {{"--rabbitmq-address", "http://127.0.0.1/"}, "",
         "AMQP address should start with \"amqp://\" or \"amqps://\"\n", false},
        {{"--rabbitmq-input", queue, "--www-ip", "no address"}, address, "", false},
        {{"--rabbitmq-input", queue, "--icons-address", "ftp://127.0.0.1/icons/"}, address,
         "Option icons-address must be an http or https address, not ftp://127.0.0.1/icons/\n", true},
        {{"--rabbitmq-input", queue, "--download-blacklist", "10.0.0.0/33"}, address, "invalid prefix length\n", false},
        {{"--rabbitmq-input", queue, "--download-useragent", "agent\r\nx-evil: 1"}, address,
         "download-useragent must not hold a line break\n", false},
        {{"--rabbitmq-input", queue, "--www-ip", "127.0.0.1", "--www-port", std::to_string(occupied.port)}, address,
         "failed to open webserver\n", false},
    };
    for (auto const& c : cases) {
        // The first argument names the option only where it is the one at fault, so the last one
        // is added: the cases that begin with --rabbitmq-input differ by it.
        std::string const label = c.arguments.empty() ? c.config : c.arguments[0] + " " + c.arguments.back();
        Daemon daemon(c.arguments, c.config);
        EXPECT_EQ(daemon.wait(30), 255) << label;
        std::string const errors = daemon.errors();
        EXPECT_EQ(errors.substr(0, c.errors.size()), c.errors) << label;
        // The next check needs this one: on an empty string find gives npos and size() - 1 wraps
        // round to the same value, so the two would compare equal.
        EXPECT_FALSE(errors.empty()) << label;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << label << ": one line, " << errors;
        // Checked both ways: usage text that appears where the case has false fails too.
        EXPECT_EQ(daemon.output().find("Usage: ") != std::string::npos, c.usage) << label;
    }

    // The configuration file must exist.
    Daemon missing({}, "", std::string("/nonexistent/glimmerant.conf"));
    EXPECT_EQ(missing.wait(30), 255);
    // Compared whole, unlike the prefixes above, since the path is known here.
    EXPECT_EQ(missing.errors(), "Failed to parse config file /nonexistent/glimmerant.conf: "
                                "File /nonexistent/glimmerant.conf could not be opened\n");
    EXPECT_NE(missing.output().find("--rabbitmq-address <amqp://address>"), std::string::npos);
}

TEST(DaemonStart, ARefusedLoginEndsTheRunWithoutShowingThePassword)
{
    std::string const password = "not-the-password-4711";
    Daemon daemon({"--rabbitmq-input", RabbitTest::uniqueName("app-refused"), "--www-ip", "127.0.0.1", "--www-port", "0"},
                  "rabbitmq-address: " + RabbitTest::brokerAddress("guest:" + password) + "\n");
    // Status 1, not the 255 of the failures above: here the options are valid and it is the broker
    // that refuses.
    EXPECT_EQ(daemon.wait(30), 1);
    std::string const errors = daemon.errors();
    // The leading bracket closes a prefix whose opening one is checked last; what stands between
    // them is left open.
    EXPECT_NE(errors.find("] RabbitMQ connection error: "), std::string::npos) << errors;
    EXPECT_EQ(errors.find(password), std::string::npos) << errors;
    EXPECT_EQ(errors.front(), '[');
}
