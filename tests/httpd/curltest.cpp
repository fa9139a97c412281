// The server driven by curl, a client that is not our own: keep-alive
// across requests, form and chunked uploads, HEAD, and its view of errors.

#include "peers.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace HttpdTest;

namespace {

// Runs curl with the given input and returns its output, leaving the exit status in status. The
// arguments are taken by value because the port is written into them. The time limit of ten
// seconds keeps a server that never answers from hanging the test.
std::string curl(uint16_t port, std::vector<std::string> arguments, std::string const& input, int& status)
{
    std::vector<std::string> command = {"/usr/bin/curl", "-sS", "--http1.1", "--max-time", "10"};
    for (std::string& argument : arguments) {
        size_t at = argument.find("{port}");
        // The 6 is the length of {port}. Only the first occurrence in an argument is replaced.
        if (at != std::string::npos) argument.replace(at, 6, std::to_string(port));
        command.push_back(argument);
    }
    return run(command, input, status);
}

TEST(Curl, RequestsOnOneConnection)
{
    Recorder recorder;
    Served served(&recorder);
    // Starting from -1 keeps a status that was never set from passing as success.
    int status = -1;
    std::string output =
        curl(served.port, {"http://127.0.0.1:{port}/one", "http://127.0.0.1:{port}/two?x=1"}, "", status);
    EXPECT_EQ(status, 0);
    // The two reply bodies are printed back to back. The reply holds the path without its query,
    // while the recorded event below keeps ?x=1.
    EXPECT_EQ(output, "/one/two");
    // curl kept the connection alive between the two.
    EXPECT_EQ(recorder.events("connected").size(), 1u);
    EXPECT_EQ(recorder.events("fetch"), (std::vector<std::string>{"fetch /one", "fetch /two?x=1"}));
}

TEST(Curl, Uploads)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string event;
    };
    std::string const large(100000, 'z');
    // With --data curl itself sends a POST of the form type, and %26 must come back as a plain &.
    // The @- and the -T - read the body from standard input, whose length curl cannot know
    // beforehand, so the PUT states its 100000 bytes in a header.
    Case const cases[] = {
        {{"--data", "a=1&b=%26", "http://127.0.0.1:{port}/form"}, "", "form a=1,b=&"},
        {{"-H", "Content-Type: text/plain", "--data-binary", "@-", "http://127.0.0.1:{port}/raw"}, "raw bytes",
         "data raw bytes"},
        {{"-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/octet-stream", "--data-binary", "@-",
          "http://127.0.0.1:{port}/chunked"},
         large, "data " + large},
        // curl asks for 100-continue on a large PUT.
        {{"-T", "-", "-H", "Content-Length: 100000", "-H", "Expect: 100-continue", "http://127.0.0.1:{port}/put"},
         large, "data " + large},
    };
    for (Case const& test : cases) {
        // A fresh recorder and server for each case allow an exact comparison: one event in total,
        // so a body reported twice or under both kinds fails.
        Recorder recorder;
        Served served(&recorder);
        int status = -1;
        curl(served.port, test.arguments, test.input, status);
        EXPECT_EQ(status, 0) << test.arguments.back();
        std::vector<std::string> got = recorder.events("form");
        for (std::string const& event : recorder.events("data")) got.push_back(event);
        EXPECT_EQ(got, std::vector<std::string>{test.event}) << test.arguments.back();
    }
}

TEST(Curl, StatusAsCurlSeesIt)
{
    Recorder recorder;
    Served served(&recorder);
    struct Case {
        std::vector<std::string> arguments;
        std::string code;
    };
    // HEAD, sent by -I, gets 501 and the unknown method BREW gets 400. The last row declares far
    // more than the 10485760 bytes a body may have and is refused by that number, although only
    // one byte of data is given.
    Case const cases[] = {
        {{"http://127.0.0.1:{port}/status/404"}, "404"},
        {{"-I", "http://127.0.0.1:{port}/"}, "501"},
        {{"-X", "BREW", "http://127.0.0.1:{port}/"}, "400"},
        {{"-H", "Content-Length: 99999999999", "--data", "x", "http://127.0.0.1:{port}/"}, "404"},
    };
    for (Case const& test : cases) {
        // The reply body is discarded and -w prints the status code, so the output is the code
        // alone. curl exits with 0 on HTTP errors unless told otherwise, which is why the code is
        // compared here and not the exit status.
        std::vector<std::string> arguments = {"-o", "/dev/null", "-w", "%{http_code}"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        int status = -1;
        EXPECT_EQ(curl(served.port, arguments, "", status), test.code) << test.arguments.back();
    }
}

} // namespace
