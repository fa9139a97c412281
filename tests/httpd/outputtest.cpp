// The connection's writing calls as a handler uses them to build a
// response of its own: header lines, cookies, chunks, and pieces larger
// than the output buffer, in the order they were written.

#include "peers.h"
#include "recorder.h"

#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace HttpdTest;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;

namespace {

std::string const large(3000, 'x');

Collector* write(Connection* connection, Header const& header)
{
    Features features(header);
    std::string path(header.resource().path());
    connection->result(features, 200);
    connection->headers(features);
    if (path == "/chunks") {
        connection->header("transfer-encoding: chunked", 26);
        std::string const value = "a b&c=\xc3\xbc";
        connection->cookie("session id", 10, value.data(), value.size(), "Path=/; HttpOnly", 16);
        connection->cookie("plain", 5, "-._~", 4, nullptr, 0);
        connection->buffer("\r\n", 2);
        connection->chunk("hello", 5);
        connection->chunk(large.data(), large.size());
        connection->chunk(nullptr, 0);
    } else {
        connection->header("content-length", 14, "3002", 4);
        connection->buffer("\r\n", 2);
        connection->buffer("a", 1);
        connection->buffer(large.data(), large.size());
        connection->buffer("b", 1);
        connection->flush();
    }
    connection->finalize(features);
    return nullptr;
}

// The response without its date line, which changes from run to run.
std::string undated(std::string const& text)
{
    return std::regex_replace(text, std::regex("date: [^\r]*\r\n"), "");
}

TEST(Output, ChunksAndCookies)
{
    Recorder recorder;
    recorder.fetch = write;
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /chunks HTTP/1.1\r\nConnection: close\r\n\r\n");
    // 3000 is bb8 in hexadecimal.
    EXPECT_EQ(undated(client.rest()), "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n"
                                      "set-cookie: session+id=a+b%26c%3d%c3%bc; Path=/; HttpOnly\r\n"
                                      "set-cookie: plain=-._~\r\n\r\n"
                                      "5\r\nhello\r\nbb8\r\n" +
                                          large + "\r\n0\r\n\r\n");
}

TEST(Output, PiecesLargerThanTheBufferKeepTheirPlace)
{
    Recorder recorder;
    recorder.fetch = write;
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /pieces HTTP/1.1\r\n\r\n");
    Response response = client.response();
    EXPECT_EQ(response.headers["connection"], "keep-alive");
    EXPECT_EQ(response.body, "a" + large + "b");
    // finalize kept the connection for the next request.
    client.send("GET /pieces HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.response().body, "a" + large + "b");
    EXPECT_TRUE(client.closed());
}

} // namespace
