// The operator's deny and allow lists reach the blocking downloads of the
// process too: once the application is built, a blocking download (a
// client of its own on a private loop) refuses what the service's client
// refuses. Built in this process, since the lists are process-wide.

#include "app/application.h"
#include "app/options.h"
#include "browse/blockingfile.h"
#include "browse/ipaddresses.h"
#include "browse/url.h"
#include "rabbit/brokerfixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <exception>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A loopback port that nothing listens on: bound and closed again.
uint16_t closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// What a blocking download of `url` ends with: "done", or its error.
std::string fetch(std::string const& url)
{
    try {
        Quillmere::Browse::BlockingFile file{Quillmere::Browse::Url(url)};
        return "done";
    } catch (std::exception const& error) {
        return error.what();
    }
}

// A configuration file naming the test broker, removed at the end.
struct Config {
    Config()
    {
        char name[] = "/tmp/glimmerant-policy-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path = name;
        std::ofstream(path) << "rabbitmq-address: " << RabbitTest::brokerAddress() << "\n";
    }
    ~Config() { std::remove(path.c_str()); }
    std::string path;
};

// The lists as they were before: none.
struct ResetPolicy {
    ~ResetPolicy() { Quillmere::Browse::BlockingFile::policy({}, {}); }
};

} // namespace

TEST(ApplicationPolicy, BlockingDownloadsObeyTheOptionLists)
{
    uint16_t const port = closedPort();
    ASSERT_NE(port, 0);
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/";
    ResetPolicy reset;
    Config config;
    std::string const queue = RabbitTest::uniqueName("app-policy");

    struct Case {
        char const* name;
        std::vector<std::string> lists;
        char const* expected;
    };
    Case const cases[] = {
        // Nothing denied: the download reaches the port and is refused there.
        {"no lists", {}, "Connect failure"},
        {"denied", {"--download-blacklist", "127.0.0.0/8"}, "IP blacklisted"},
        {"denied with the port", {"--download-blacklist", "127.0.0.1:" + std::to_string(port)}, "IP blacklisted"},
        {"denied, then allowed",
         {"--download-blacklist", "127.0.0.0/8", "--download-whitelist", "127.0.0.1"},
         "Connect failure"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> arguments = {"glimmerant",      "--config-file", config.path, "--rabbitmq-input",
                                              queue,             "--www-ip",      "127.0.0.1", "--www-port",
                                              "0"};
        arguments.insert(arguments.end(), c.lists.begin(), c.lists.end());
        std::vector<char const*> argv;
        for (auto const& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        Options options(static_cast<int>(argv.size() - 1), argv.data());
        Application application(options);
        EXPECT_EQ(fetch(url), c.expected) << c.name;
    }
}
