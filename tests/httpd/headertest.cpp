// The request head parser, its derived facts (keep-alive, lengths, dates,
// websocket requests), entity tags, features and form variables.

#include "httpd/etags.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/variables.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Httpd::ETags;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::Method;
using Quillmere::Httpd::Variables;

namespace {

// A head parsed over a buffer of its own, exactly as large as the text, so
// that the sanitizer sees any read past it.
class Parsed {
public:
    // Copies the characters without a closing zero, since the buffer has no room for one: the
    // parser has to keep to the length it is given. An empty text gives a buffer of no bytes.
    explicit Parsed(std::string const& text) : _bytes(new char[text.size()])
    {
        text.copy(_bytes.get(), text.size());
        header = std::make_unique<Header>(_bytes.get(), text.size());
    }
    Header const& operator*() const { return *header; }
    Header const* operator->() const { return header.get(); }

    std::unique_ptr<Header> header;

private:
    std::unique_ptr<char[]> _bytes;
};

// Returns the parser's message, or an empty string if the head was accepted, so a malformed case
// that slips through shows up as a mismatch. Exceptions of other kinds are not caught.
std::string parseError(std::string const& text)
{
    try {
        Parsed parsed(text);
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "";
}

TEST(Header, RequestLineAndLines)
{
    Parsed header("GET /a?b=1 HTTP/1.1\r\nHost: example.org\r\nX-Empty:\r\nX-Trail:  v \r\n\r\n");
    EXPECT_EQ(header->method().code(), Method::Get);
    // The text keeps the whole target, while path and variables are its two sides, without the
    // question mark.
    EXPECT_STREQ(header->resource().text(), "/a?b=1");
    EXPECT_EQ(header->resource().path(), "/a");
    EXPECT_EQ(header->resource().variables(), "b=1");
    EXPECT_EQ(header->version().major(), 1);
    EXPECT_EQ(header->version().minor(), 1);
    EXPECT_TRUE(header->keepalive());
    ASSERT_EQ(header->lines().size(), 3u);
    EXPECT_STREQ(header->get("HOST"), "example.org");
    // A line with no value gives an empty string, and only a line that is not there gives null;
    // callers can rely on the difference.
    EXPECT_STREQ(header->get("x-empty"), "");
    // Leading blanks go, trailing ones stay.
    EXPECT_STREQ(header->get("x-trail"), "v ");
    EXPECT_EQ(header->get("missing"), nullptr);
}

TEST(Header, MethodsByWholeName)
{
    struct Case {
        char const* line;
        int code;
    };
    Case const cases[] = {
        {"GET / HTTP/1.1", Method::Get},         {"HEAD / HTTP/1.1", Method::Head},
        {"POST / HTTP/1.1", Method::Post},       {"PUT / HTTP/1.1", Method::Put},
        {"DELETE / HTTP/1.1", Method::Delete},   {"CONNECT / HTTP/1.1", Method::Connect},
        {"OPTIONS / HTTP/1.1", Method::Options}, {"TRACE / HTTP/1.1", Method::Trace},
        {"PATCH / HTTP/1.1", Method::Patch},
    };
    for (Case const& test : cases) {
        // Each line is a complete request with no header lines, so the blank line follows
        // directly.
        Parsed header(std::string(test.line) + "\r\n\r\n");
        EXPECT_EQ(header->method().code(), test.code) << test.line;
    }
}

TEST(Header, MalformedHeads)
{
    struct Case {
        // A std::string because one case carries a zero byte, which would end a plain literal. Its
        // length of 40 is 16 for the request line, 17 up to the digit 5, 1 for the zero byte, 2
        // for the blank and the digit 1, and 4 for the line ends.
        std::string text;
        char const* error;
    };
    Case const cases[] = {
        {"FOO / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        // A name that only begins like a method is none.
        {"GETX / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"GE / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"get / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"", "HTTP method not recognized"},
        {"GET\t/ HTTP/1.1\r\n\r\n", "resource missing in header"},
        {"GET\r\n\r\n", "resource missing in header"},
        {"GET ", "resource missing in header"},
        {"GET /", "resource missing in header"},
        {"GET / HTTP/1.1", "invalid header"},
        {"GET / HTTP/1.1000\r\n\r\n", "invalid header"},
        {"GET /\rX\r\n\r\n", "invalid header"},
        {std::string("GET / HTTP/1.1\r\nContent-Length: 5\0 1\r\n\r\n", 40), "invalid header"},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", "colon is missing"},
        // The colon of a later line does not end the name of this one.
        {"GET / HTTP/1.1\r\nNoColon\r\nB: c\r\n\r\n", "colon is missing"},
        {"GET / HTTP/1.1\r\nA: b", "end-of-line at http header missing"},
        {"GET / HTTP/1.1\r\nA: b\n\n", "end-of-line at http header missing"},
    };
    for (Case const& test : cases) EXPECT_EQ(parseError(test.text), test.error) << test.text;
}

TEST(Header, RequestLineWithoutVersion)
{
    Parsed header("GET /old\r\nHost: h\r\n\r\n");
    EXPECT_STREQ(header->resource().text(), "/old");
    // With no version on the request line the request counts as HTTP/1.0, and the header lines
    // after it are still read.
    EXPECT_EQ(header->version().major(), 1);
    EXPECT_EQ(header->version().minor(), 0);
    EXPECT_STREQ(header->get("host"), "h");
}

TEST(Header, KeepAlive)
{
    struct Case {
        char const* version;
        char const* connection; // null: no line
        bool keepalive;
    };
    // The version sets the default: on from 1.1 upwards, off below. The Connection line then
    // overrides it, with case ignored and blanks between tokens skipped, and close wins over
    // keep-alive in either order.
    Case const cases[] = {
        {"HTTP/1.1", nullptr, true},
        {"HTTP/1.0", nullptr, false},
        {"HTTP/2.0", nullptr, true},
        {"HTTP/0.9", nullptr, false},
        {"HTTP/1.0", "keep-alive", true},
        {"HTTP/1.0", "Keep-Alive", true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "keep-alive, close", false},
        {"HTTP/1.1", "close, keep-alive", false},
        {"HTTP/1.0", "upgrade,  keep-alive", true},
        // Tokens are compared whole.
        {"HTTP/1.1", "closed", true},
        {"HTTP/1.0", "keep-alive-please", false},
    };
    for (Case const& test : cases) {
        std::string text = std::string("GET / ") + test.version + "\r\n";
        if (test.connection != nullptr) text += std::string("Connection: ") + test.connection + "\r\n";
        Parsed header(text + "\r\n");
        EXPECT_EQ(header->keepalive(), test.keepalive) << text;
    }
}

TEST(Header, ContentLength)
{
    struct Case {
        char const* lines;
        // Means nothing where valid is false; those cases expect an exception and never compare
        // the length.
        uint64_t length;
        bool valid;
    };
    // The limit is the unsigned 64-bit range: 18446744073709551615 is 2^64 - 1 and accepted, one
    // more is refused rather than wrapped to 0. 4294967297 is 2^32 + 1 and would become 1 if cut
    // to 32 bits. Repeated lines are accepted only if they agree.
    Case const cases[] = {
        {"", 0, true},
        {"Content-Length: 0\r\n", 0, true},
        {"Content-Length: 12\r\n", 12, true},
        // Beyond 32 bits the number stays what it is.
        {"Content-Length: 4294967297\r\n", 4294967297ull, true},
        {"Content-Length: 18446744073709551615\r\n", 18446744073709551615ull, true},
        {"Content-Length: 18446744073709551616\r\n", 0, false},
        {"Content-Length: 99999999999999999999999\r\n", 0, false},
        {"Content-Length: -1\r\n", 0, false},
        {"Content-Length: 12abc\r\n", 0, false},
        {"Content-Length: \r\n", 0, false},
        {"Content-Length: 7 \r\n", 7, true},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", 5, true},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 0, false},
    };
    for (Case const& test : cases) {
        // Built outside the check for an exception: a bad length does not stop the head from being
        // parsed, and the error comes when the length is asked for.
        Parsed header(std::string("POST / HTTP/1.1\r\n") + test.lines + "\r\n");
        if (test.valid) {
            EXPECT_EQ(header->contentLength(), test.length) << test.lines;
        } else {
            EXPECT_THROW(header->contentLength(), std::runtime_error) << test.lines;
        }
    }
}

TEST(Header, IfModifiedSince)
{
    struct Case {
        char const* value;
        time_t seconds;
    };
    // 784111777 is 1994-11-06 08:49:37 UTC: 9075 days since the epoch
    // times 86400, plus 8 * 3600 + 49 * 60 + 37.
    Case const cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"1994-11-06 08:49:37", 784111777},
        {"1994-11-06 08:49:37.250", 784111777},
        // Unreadable, or not taken whole: ignored.
        {"yesterday", 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", 0},
        {"1994-11-06 08:49:37.", 0},
        {"", 0},
    };
    for (Case const& test : cases) {
        Parsed header(std::string("GET / HTTP/1.1\r\nIf-Modified-Since: ") + test.value + "\r\n\r\n");
        EXPECT_EQ(header->ifModifiedSince(), test.seconds) << test.value;
        // Features must hand on the same value, as it is built from the header and used in its
        // place when answering.
        EXPECT_EQ(Features(*header).ifModifiedSince(), test.seconds) << test.value;
    }
    // A missing line gives the same zero as an unreadable one, so callers need not tell them
    // apart.
    EXPECT_EQ(Parsed("GET / HTTP/1.1\r\n\r\n")->ifModifiedSince(), 0);
}

TEST(Header, BodiesAndExpectations)
{
    struct Case {
        char const* text;
        bool chunked;
        bool complete;
        bool expect;
    };
    // complete says that no body is awaited after the head. A GET counts as complete even with a
    // length of 5, and its Expect line is ignored, while the same two lines on a PUT make it
    // incomplete and expecting.
    Case const cases[] = {
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", false, true, false},
        {"POST / HTTP/1.1\r\n\r\n", false, true, false},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", true, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, true, false},
        {"PUT / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n", false, false, true},
    };
    for (Case const& test : cases) {
        Parsed header(test.text);
        EXPECT_EQ(header->chunked(), test.chunked) << test.text;
        EXPECT_EQ(header->complete(), test.complete) << test.text;
        EXPECT_EQ(header->expect100continue(), test.expect) << test.text;
    }
}

TEST(Header, WebsocketRequests)
{
    std::string const good = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    EXPECT_TRUE(Parsed("GET /ws HTTP/1.1\r\n" + good + "\r\n")->websocket());
    // The lines are the ones just accepted, so it is the method alone that turns this into an
    // ordinary request.
    EXPECT_FALSE(Parsed("POST /ws HTTP/1.1\r\n" + good + "\r\n")->websocket());
    // Each entry departs from the accepted lines in one condition: another protocol, no upgrade
    // token in Connection, no key, a version other than 13, and no version at all.
    std::vector<std::string> const lacking = {
        "Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n",
        "Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n",
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n",
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 8\r\n",
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n",
    };
    for (std::string const& lines : lacking) {
        EXPECT_FALSE(Parsed("GET /ws HTTP/1.1\r\n" + lines + "\r\n")->websocket()) << lines;
    }
}

TEST(Header, RepeatedLinesAndCopies)
{
    auto original = std::make_unique<Parsed>("GET /x HTTP/1.0\r\nA: 1\r\nB: 2\r\na: 3\r\nA: 4\r\n\r\n");
    std::vector<std::string> values;
    // next takes the pointer that get or next returned and moves to the following line of the same
    // name, ignoring case. Here it goes from 1 to 3 to 4, passing over B, and null ends the loop.
    for (char const* value = (*original)->get("a"); value != nullptr; value = (*original)->next(value)) {
        values.emplace_back(value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "3", "4"}));

    // A copy owns its bytes: it outlives the buffer it was made from.
    Header copy(**original);
    // The first buffer is freed before the copy is used, so a pointer left into it would show up
    // as a read of freed memory.
    original.reset();
    EXPECT_STREQ(copy.resource().text(), "/x");
    EXPECT_STREQ(copy.get("b"), "2");
    // The pointer passed to next comes from the copy itself, as the copy's values lie in its own
    // bytes.
    EXPECT_STREQ(copy.next(copy.get("A")), "3");
    EXPECT_EQ(copy.version().minor(), 0);
    std::ostringstream written;
    copy.writeto(written);
    // The written form ends the request line with a bare line feed, keeps the original line ends
    // and spelling of the names after it, and leaves out the closing blank line.
    EXPECT_EQ(written.str(), "GET /x HTTP/1.0\nA: 1\r\nB: 2\r\na: 3\r\nA: 4\r\n");
}

TEST(ETags, ListedTags)
{
    Parsed header("GET / HTTP/1.1\r\nIf-None-Match: \"abc\", *\r\nIf-None-Match: ,W/\"x\" ,\r\n\r\n");
    // Both lines add to one set. The star is not stored as a tag but makes any() true, empty
    // entries between commas are skipped, and blanks before a tag are dropped.
    ETags tags(*header, "if-none-match");
    EXPECT_TRUE(tags.any());
    // Quotes and trailing blanks stay part of a tag.
    EXPECT_EQ(tags.tags(), (std::set<std::string>{"\"abc\"", "W/\"x\" "}));
    Features features(*header);
    // This tag is not in the list and matches only because of the star; the next check has no star
    // and needs the exact tag.
    EXPECT_TRUE(features.etags().matches("\"other\""));
    EXPECT_FALSE(ETags(*Parsed("GET / HTTP/1.1\r\nIf-None-Match: \"a\"\r\n\r\n"), "if-none-match").matches("\"b\""));
}

TEST(Features, Flags)
{
    struct Case {
        char const* text;
        int flags;
    };
    // The two flags are independent: HTTP/1.0 with keep-alive sets only the second, HTTP/1.1 with
    // close only the first. The whole value is compared, so an unexpected extra flag fails too.
    Case const cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", Features::AboveOneZero | Features::KeepAlive},
        {"GET / HTTP/1.0\r\n\r\n", 0},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Features::KeepAlive},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", Features::AboveOneZero},
        {"GET / HTTP/2.0\r\n\r\n", Features::AboveOneZero | Features::KeepAlive},
    };
    for (Case const& test : cases) {
        Parsed header(test.text);
        EXPECT_EQ(Features(*header).flags(), test.flags) << test.text;
    }
}

TEST(Variables, Decoding)
{
    Variables variables;
    // The first value of a repeated name wins, so a stays 1. %41 becomes A and a plus becomes a
    // blank, giving "A z"; %e2%82%ac becomes three bytes. An empty name is kept, but b, having no
    // equals sign, is not.
    std::string const query = "a=1&a=2&b&c=%41+z&%zz=%4&e=%e2%82%ac&=empty&f=";
    variables.parse(query.data(), query.size());
    EXPECT_EQ(variables.map(), (Variables::Map{
                                   {"a", "1"},
                                   {"c", "A z"},
                                   // A '%' without two hex digits stays; one cut short goes.
                                   {"%zz", ""},
                                   {"e", "\xe2\x82\xac"},
                                   {"", "empty"},
                                   {"f", ""},
                               }));
    // Null marks a name that was not stored, unlike f, which is in the map with an empty value.
    EXPECT_EQ(variables.get("b"), nullptr);
    EXPECT_STREQ(variables.get("c"), "A z");
}

} // namespace
