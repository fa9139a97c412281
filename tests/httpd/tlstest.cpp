// The server with TLS listening sockets: requests over TLS from curl, the
// redirect of plain requests to the TLS port, and peers that never finish
// a handshake.

#include "peers.h"
#include "recorder.h"

#include "dns/ipaddress.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/securelocation.h"
#include "httpd/server.h"
#include "openssl/sslcontext.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace HttpdTest;
using Quillmere::Dns::IpAddress;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::SecureLocation;
using Quillmere::Httpd::Server;
using Quillmere::OpenSSL::SslContext;

namespace {

// Runs a server with a TLS and a plain listening socket and checks that the first serves requests
// while the second merely points clients to it. SecureServed holds the context, the loop thread
// and the server together; the server is created, questioned and destroyed on that thread, and the
// tests connect to the two ports it reports. The last test needs no sockets and checks how the
// redirect target is formed from a request head. Certificate and key are read from the fixtures
// directory that the build names.
std::string fixture(char const* name)
{
    return std::string(GLIMMERANT_FIXTURES) + "/openssl/" + name;
}

// A server with a TLS and a plain listening socket on 127.0.0.1.
class SecureServed {
public:
    // The context is a member declared before the others, so it is loaded before the body hands
    // its address to the server.
    explicit SecureServed(Quillmere::Httpd::Handler* handler)
        : context(fixture("certificate.pem").c_str(), fixture("rsa2048.pem").c_str())
    {
        thread.call([&] {
            server = std::make_unique<Server>(thread.loop(), &context, handler, 0);
            IpAddress const local("127.0.0.1", false);
            // Port 0 lets the system choose a free port, which is then asked for. A listen that
            // fails leaves the port at 0, and the check below turns that into an exception on the
            // test's own thread.
            if (server->listen(local, 0, true)) securePort = server->port(true);
            if (server->listen(local, 0, false)) plainPort = server->port(false);
        });
        if (securePort == 0 || plainPort == 0) throw std::runtime_error("the test server does not listen");
    }
    ~SecureServed()
    {
        // The server must go while its loop still runs and on the loop's thread; the members are
        // destroyed only after this.
        thread.call([&] { server.reset(); });
    }

    // The server keeps using this context through a pointer. As the first member it is destroyed
    // last.
    SslContext context;
    LoopThread thread;
    std::unique_ptr<Server> server;
    uint16_t securePort = 0;
    uint16_t plainPort = 0;
};

TEST(Tls, RequestsOverTls)
{
    Recorder recorder;
    recorder.fetch = [](Connection* connection, Header const& header) -> Collector* {
        std::string body = std::string(header.resource().text()) + (connection->secure() ? " secure" : " plain");
        connection->response(Features(header), 200, "text/plain", body.data(), body.size());
        return nullptr;
    };
    SecureServed served(&recorder);
    std::string const base = "https://127.0.0.1:" + std::to_string(served.securePort);
    int status = -1;
    // Both URLs go to one curl process, which reuses its connection for the second. -k accepts the
    // fixture certificate without verification, and --http1.1 keeps curl from negotiating HTTP/2.
    // The two bodies come out back to back, as neither ends in a newline.
    std::string output = run({"/usr/bin/curl", "-sS", "-k", "--http1.1", "--max-time", "10", base + "/one",
                              base + "/two"},
                             "", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "/one secure/two secure");
    // One TLS connection for both.
    EXPECT_EQ(recorder.events("connected").size(), 1u);
}

TEST(Tls, PlainRequestsRedirected)
{
    Recorder recorder;
    SecureServed served(&recorder);
    std::string const port = std::to_string(served.securePort);
    {
        Client client(served.plainPort);
        client.send("GET /path?q=1 HTTP/1.1\r\nHost: example.org:8080\r\n\r\n");
        Response response = client.response();
        EXPECT_EQ(response.statusLine, "HTTP/1.1 301 Moved Permanently");
        // The port of the Host line, 8080, gives way to the TLS port, while path and query are
        // kept as they came.
        EXPECT_EQ(response.headers["location"], "https://example.org:" + port + "/path?q=1");
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_EQ(response.headers["cache-control"], "no-cache");
        EXPECT_TRUE(client.closed());
    }
    // Neither request has a Host line, so there is no name to redirect to and the answer is 404.
    for (char const* request : {"GET / HTTP/1.1\r\n\r\n", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"}) {
        Client client(served.plainPort);
        client.send(request);
        EXPECT_EQ(client.response().status, 404) << request;
    }
    // The application's handler never saw them.
    EXPECT_TRUE(recorder.events("fetch").empty());
}

TEST(Tls, UnfinishedHandshakesEnd)
{
    Recorder recorder;
    SecureServed served(&recorder);
    {
        // Plain HTTP on the TLS port: the handshake fails.
        Client client(served.securePort);
        client.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(client.closed());
    }
    {
        // Silence: the connection is dropped after the idle time.
        Client client(served.securePort);
        // Nothing is ever sent here, so this waits until the server gives up on the handshake.
        EXPECT_TRUE(client.closed());
    }
    int64_t count = -1;
    served.thread.call([&] { count = served.server->connections(); });
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(recorder.events("fetch").empty());
}

TEST(Tls, ListeningWithoutContext)
{
    Recorder recorder;
    LoopThread thread;
    thread.call([&] {
        // The server lives inside the call, so it is built and destroyed on the loop thread.
        // Without a context the TLS listen reports failure and no port is set.
        Server server(thread.loop(), nullptr, &recorder, 0);
        EXPECT_FALSE(server.listen(IpAddress("127.0.0.1", false), 0, true));
        EXPECT_EQ(server.port(true), 0);
    });
}

TEST(SecureLocation, Targets)
{
    struct Case {
        char const* lines;
        unsigned short port;
        char const* location; // null: refused
    };
    // 443 is the default of https and is left out, while 8443 is written. The port in the Host
    // line is dropped in every case, and the brackets keep the colons of an IPv6 address apart
    // from it. Refused are a missing Host, an empty name and a name with a control character,
    // which would otherwise end up in the Location line.
    Case const cases[] = {
        {"Host: example.org\r\n", 443, "https://example.org/r?x=1"},
        {"Host: example.org:80\r\n", 443, "https://example.org/r?x=1"},
        {"Host: example.org:80\r\n", 8443, "https://example.org:8443/r?x=1"},
        {"Host: [2001:db8::1]:8080\r\n", 443, "https://[2001:db8::1]/r?x=1"},
        {"", 443, nullptr},
        {"Host: :80\r\n", 443, nullptr},
        {"Host: evil.org\x0bSet-Cookie: a=b\r\n", 443, nullptr},
    };
    for (Case const& test : cases) {
        // The lines of the case stand between the request line and the empty line, so a case
        // without lines still gives a complete head.
        std::string text = std::string("GET /r?x=1 HTTP/1.1\r\n") + test.lines + "\r\n";
        Header header(text.data(), text.size());
        if (test.location == nullptr) {
            EXPECT_THROW(SecureLocation(header, test.port), std::runtime_error) << test.lines;
        } else {
            EXPECT_EQ(SecureLocation(header, test.port).text(), test.location) << test.lines;
        }
    }
}

} // namespace
