// Request bodies: the collectors the default handler chooses, bodies by
// length and in chunks, the interim 100, the bounds on bodies, and the
// form decoder fed in every possible split.

#include "peers.h"
#include "recorder.h"

#include "httpd/connection.h"
#include "httpd/formcollector.h"
#include "httpd/header.h"
#include "httpd/variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace HttpdTest;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::FormCollector;
using Quillmere::Httpd::Handler;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::Variables;

namespace {

// Each row pairs a raw request with the one event the recorder must hold after it. The kind of
// event, form or data, shows which collector was chosen, and the text after it shows what that
// collector delivered.
TEST(Bodies, ChosenCollectorsAndWhatTheyGive)
{
    struct Case {
        char const* request;
        char const* event;
    };
    // In the second row the type matches despite its capitals and charset parameter, and the nine
    // bytes q=%C3%A9+ decode to the two UTF-8 bytes of an accented e and a space.
    Case const cases[] = {
        {"POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2",
         "form a=1,b=2"},
        {"POST /f HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded; charset=utf-8\r\n"
         "Content-Length: 9\r\n\r\nq=%C3%A9+",
         "form q=\xc3\xa9 "},
        {"POST /t HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\na=1&b", "data a=1&b"},
        // A type that is no MIME content type keeps the body raw.
        {"POST /t HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded/x\r\nContent-Length: 3\r\n\r\nc=3",
         "data c=3"},
        // Without a type: raw bytes, and an empty body is an empty form.
        {"PUT /r HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz", "data xyz"},
        {"POST /e HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "form "},
        {"DELETE /e HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n", "data "},
        // Two chunks (one with an extension), then trailer lines.
        {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n7\r\n, world\r\n"
         "0\r\nX-Checksum: 1\r\n\r\n",
         "data hello, world"},
        {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
         "3\r\na=1\r\n4\r\n&b=2\r\n0\r\n\r\n",
         "form a=1,b=2"},
    };
    // The server holds a pointer to the recorder, so the recorder is declared first: locals are
    // destroyed in reverse order, and it outlives the server.
    Recorder recorder;
    Served served(&recorder);
    for (Case const& test : cases) {
        Client client(served.port);
        client.send(test.request);
        Response response = client.response();
        EXPECT_EQ(response.status, 200) << test.request;
        // The connection is kept for the next request.
        client.send("GET /next HTTP/1.1\r\n\r\n");
        // This also proves that the body was consumed to its exact end. A byte left over, such as
        // an unread trailer line, would be taken for the start of the GET.
        EXPECT_EQ(client.response().body, "/next");
    }
    std::vector<std::string> expected;
    for (Case const& test : cases) expected.push_back(test.event);
    // Form and data events are fetched as two separate lists, which loses the order of the cases.
    // Both sides are therefore sorted before they are compared.
    std::vector<std::string> got = recorder.events("form");
    for (std::string const& event : recorder.events("data")) got.push_back(event);
    std::vector<std::string> expectedSorted = expected;
    std::sort(expectedSorted.begin(), expectedSorted.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expectedSorted);
    EXPECT_TRUE(recorder.events("error").empty());
}

// One connection carries the same 70-byte request six times, cut at a different offset each time.
// The reply is the body's length, 4 + 3 = 7, so a lost or doubled byte at a cut changes it.
TEST(Bodies, BodyInPiecesOfEveryKind)
{
    Recorder recorder;
    Served served(&recorder);
    Client client(served.port);
    // The headers take 48 bytes, so the first size line starts at offset 48. Cut 50 falls between
    // its CR and LF, 52 after the a, 55 right behind abcd, 56 inside the line end that follows, 65
    // before the final 0, and 67 between the CR and LF of that last size line. A change to the
    // headers shifts all of these.
    std::string const request =
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n";
    // Each cut lands in another place: size line, data, the line end behind
    // the data, the last chunk.
    for (size_t cut : {50ul, 52ul, 55ul, 56ul, 65ul, 67ul}) {
        client.send(request.substr(0, cut));
        // The pause gives the server time to read the first piece alone. Without it both pieces
        // could arrive in one read and the cut would go untested.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.send(request.substr(cut));
        EXPECT_EQ(client.response().body, "7") << cut;
    }
    EXPECT_EQ(recorder.events("data").size(), 6u);
    EXPECT_EQ(recorder.events("data").front(), "data abcdefg");
}

TEST(Bodies, InterimContinueBeforeTheBody)
{
    Recorder recorder;
    Served served(&recorder);
    Client client(served.port);
    // Only the headers go out here. The server has to answer before it has seen any of the five
    // body bytes, otherwise both sides would wait for each other.
    client.send("PUT /x HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    Response interim = client.response();
    // Comparing the raw text shows that the interim reply is a bare status line and an empty line,
    // without further headers. The real reply follows on the same connection once the body is in.
    EXPECT_EQ(interim.raw, "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("hello");
    EXPECT_EQ(client.response().body, "5");
    EXPECT_EQ(recorder.events("data"), std::vector<std::string>{"data hello"});
}

TEST(Bodies, MalformedChunks)
{
    struct Case {
        char const* body;
        char const* error;
    };
    // In order: digits that are not hexadecimal, an empty size, text behind the size that no
    // semicolon introduces, 18 hex digits (72 bits, too many for a 64-bit size), and two bytes of
    // data followed by XY where the line end belongs.
    Case const cases[] = {
        {"zz\r\nab\r\n0\r\n\r\n", "error invalid chunk size"},
        {"\r\n", "error invalid chunk size"},
        {"5 x\r\nhello\r\n", "error invalid chunk size"},
        {"ffffffffffffffffff\r\n", "error invalid chunk size"},
        {"2\r\nabXY", "error invalid chunk"},
    };
    Recorder recorder;
    Served served(&recorder);
    for (Case const& test : cases) {
        // Every case needs a new connection, because the server closes the old one after the 400.
        Client client(served.port);
        client.send(std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + test.body);
        Response response = client.response();
        EXPECT_EQ(response.status, 400) << test.body;
        EXPECT_TRUE(client.closed());
        // The recorder is shared by all cases, so its errors pile up and only the last one belongs
        // to this case.
        EXPECT_EQ(recorder.events("error").back(), test.error);
    }
    // A size line that never ends is not kept forever.
    Client client(served.port);
    // The size line runs to 2001 digits with no line end, so the 400 has to come while the line is
    // still incomplete.
    client.send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(2000, '0'));
    EXPECT_EQ(client.response().status, 400);
    // The last row did deliver two good bytes, ab, yet no data event appears: a body that fails
    // midway is not reported in part.
    EXPECT_TRUE(recorder.events("data").empty());
}

// A declared length can be refused from the headers alone, with 404. A chunked body announces no
// total, so it is refused with 507 while it arrives.
TEST(Bodies, BoundsOnBodies)
{
    Recorder recorder;
    Served served(&recorder);
    {
        // Declared beyond 10 MiB: no collector.
        Client client(served.port);
        client.send("POST / HTTP/1.1\r\nContent-Length: 10485761\r\n\r\n");
        Response response = client.response();
        EXPECT_EQ(response.statusLine, "HTTP/1.1 404 Not Found");
        EXPECT_TRUE(client.closed());
    }
    // Sent in one chunk of 10485761 bytes, raw or as a form: refused once
    // the total passes 10485760.
    for (char const* type : {"text/plain", "application/x-www-form-urlencoded"}) {
        Client client(served.port);
        // Hexadecimal a00001 is 10485761, one byte more than 10 * 1024 * 1024. The size line and
        // the length of the string must be changed together.
        client.send(std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: ") + type +
                    "\r\n\r\na00001\r\n" + std::string(10485761, 'a'));
        Response response = client.response();
        EXPECT_EQ(response.statusLine, "HTTP/1.0 507 Insufficient Storage") << type;
        EXPECT_TRUE(client.closed());
    }
    EXPECT_TRUE(recorder.events("data").empty());
    EXPECT_TRUE(recorder.events("form").empty());
    // Exactly at the bound a body is taken.
    Client client(served.port);
    client.send("POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 10485760\r\n\r\n" +
                std::string(10485760, 'b'));
    EXPECT_EQ(client.response().body, "10485760");
}

// Takes the variables a form collector hands over.
class FormSink : public Handler {
public:
    Collector* onSubmit(Connection*, Header const&, Variables const& variables) override
    {
        got = variables.map();
        ++calls;
        return nullptr;
    }
    Variables::Map got;
    int calls = 0;
};

// Two cuts divide the 23-byte body into three pieces, and the loops try all 300 pairs with first
// <= second. Equal cuts and cuts at either end produce empty pieces, so onData must also accept a
// length of zero.
TEST(FormCollector, EverySplitGivesTheSamePairs)
{
    std::string head = "POST / HTTP/1.1\r\n\r\n";
    Header header(head.data(), head.size());
    std::string const body = "a=1&bb=22&&c=%41+z&d&e=";
    // The empty pair between && and the d without an equals sign are dropped, while e= stays with
    // an empty value. In c, %41 becomes A and the plus a space. Cuts at 14 and 15 leave %, 4 and 1
    // in three different pieces, so a half-read escape has to survive between calls.
    Variables::Map const expected = {{"a", "1"}, {"bb", "22"}, {"c", "A z"}, {"e", ""}};
    for (size_t first = 0; first <= body.size(); ++first) {
        for (size_t second = first; second <= body.size(); ++second) {
            FormSink sink;
            auto* collector = new FormCollector(&sink, header);
            collector->onData(nullptr, body.data(), first);
            collector->onData(nullptr, body.data() + first, second - first);
            collector->onData(nullptr, body.data() + second, body.size() - second);
            EXPECT_EQ(collector->onCompleted(nullptr), nullptr);
            EXPECT_EQ(sink.calls, 1);
            EXPECT_EQ(sink.got, expected) << first << " " << second;
        }
    }
}

} // namespace
