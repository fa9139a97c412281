#include "browse/header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Browse::ChunkSize;
using Quillmere::Browse::HeadEnd;
using Quillmere::Browse::Header;

namespace {

Header parse(std::string const& text, bool copy = true)
{
    return Header(text.data(), text.size(), false, copy);
}

std::string failure(std::string const& text)
{
    try {
        parse(text);
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "";
}

TEST(Header, StatusLineAndFields)
{
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\nabc";
    Header header(text.data(), text.size(), true, false);
    EXPECT_EQ(header.code(), 200u);
    EXPECT_EQ(header.major(), 1u);
    EXPECT_EQ(header.minor(), 1u);
    EXPECT_TRUE(header.secure());
    ASSERT_EQ(header.lines().size(), 2u);
    EXPECT_EQ(header.lines()[0].name(), "Content-Type");
    EXPECT_EQ(header.lines()[0].value(), "text/html");
    // The offset of the final empty line: 17 + 25 + 19 bytes of lines.
    EXPECT_EQ(header.size(), 61u);
    EXPECT_EQ(header.data(), text.data());
    EXPECT_EQ(header.get("CONTENT-TYPE"), "text/html");
    EXPECT_EQ(header.contentLength(), 3u);
    // The input is never written into.
    EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(Header, Failures)
{
    std::pair<char const*, char const*> const cases[] = {
        {"", "Unrecognized HTTP header"},
        {"http/1.1 200 OK\r\n\r\n", "Unrecognized HTTP header"},
        {"HTTP/11 200 OK\r\n\r\n", "Unrecognized HTTP header"},
        {"HTTP/", "number missing"},
        {"HTTP/x.1 200 OK\r\n\r\n", "number missing"},
        {"HTTP/1.", "number missing"},
        {"HTTP/1.1", "whitespace missing"},
        {"HTTP/1.1 ", "number missing"},
        {"HTTP/1.1 OK\r\n\r\n", "number missing"},
        // No reason phrase still needs the blank after the code.
        {"HTTP/1.1 200\r\n\r\n", "whitespace missing"},
        {"HTTP/1.1 200 OK", "newline missing"},
        {"HTTP/1.1 200 OK\r\n", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\nX: y\r\n", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\n\n", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\n\r", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", "colon is missing"},
        // A colon on a later line does not make a name of two lines.
        {"HTTP/1.1 200 OK\r\nFoo\r\nBar: x\r\n\r\n", "colon is missing"},
        {"HTTP/1.1 200 OK\r\nX: y", "end-of-line at http header missing"},
        {"HTTP/1.1 200 OK\r\nX: y\r", "end-of-line at http header missing"},
        // The field may end in a bare LF; the empty line may not.
        {"HTTP/1.1 200 OK\r\nX: y\n\n", "empty line after header is missing"},
        // A bare LF ends a line: what follows it is a line of its own.
        {"HTTP/1.1 200 OK\r\nX: y\nz\r\n\r\n", "colon is missing"},
    };
    for (auto const& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
    EXPECT_EQ(failure("HTTP/1.1 200 \r\n\r\n"), "");
    EXPECT_EQ(parse("HTTP/1.0 404 Not Found\r\n\r\n").code(), 404u);
}

TEST(Header, EmptyValuesStayEmpty)
{
    Header header = parse("HTTP/1.1 200 OK\r\nX-Empty:\r\nY: 1\r\nZ: \t \r\n\r\n");
    ASSERT_EQ(header.lines().size(), 3u);
    EXPECT_EQ(header.get("x-empty"), "");
    EXPECT_NE(header.get("x-empty").data(), nullptr);
    EXPECT_EQ(header.get("y"), "1");
    EXPECT_EQ(header.get("z"), "");
    EXPECT_EQ(header.get("missing").data(), nullptr);
    // Trailing blanks stay part of a value.
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nX: a \r\n\r\n").get("x"), "a ");
}

TEST(Header, RepeatedFieldsByIdentity)
{
    Header header = parse("HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nB: v\r\nset-cookie: b\r\nB: v\r\nSET-COOKIE: c\r\n\r\n");
    std::vector<std::string> cookies;
    for (auto value = header.get("Set-Cookie"); value.data() != nullptr; value = header.next(value)) {
        cookies.emplace_back(value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a", "b", "c"}));
    // The field is found by where its value is, not by its text.
    EXPECT_EQ(header.next(std::string_view("v")).data(), nullptr);
    auto second = header.next(header.get("b"));
    EXPECT_EQ(second, "v");
    EXPECT_EQ(header.next(second).data(), nullptr);
}

TEST(Header, KeepAlive)
{
    struct Case {
        char const* version;
        char const* fields;
        bool keep;
    } const cases[] = {
        {"1.0", "Connection: Keep-Alive\r\n", true},
        {"1.0", "", false},
        {"1.1", "", true},
        {"2.0", "", true},
        {"1.1", "Connection: close, upgrade\r\n", false},
        {"1.1", "Connection: keep-alive, close\r\n", false},
        {"1.1", "Connection: keep-alive\r\nConnection: Close \r\n", false},
        {"1.0", "Connection: upgrade,  keep-alive \r\n", true},
        {"1.0", "Connection: upgrade\r\n", false},
        {"1.1", "Connection:\r\n", true},
        {"1.1", "Connection: closed\r\n", true},
    };
    for (auto const& c : cases) {
        std::string text = std::string("HTTP/") + c.version + " 200 OK\r\n" + c.fields + "\r\n";
        EXPECT_EQ(parse(text).keepAlive(), c.keep) << text;
    }
}

TEST(Header, TransferCodings)
{
    struct Case {
        char const* fields;
        std::vector<std::string_view> codings;
        bool chunked;
    } const cases[] = {
        {"", {}, false},
        {"Transfer-Encoding: CHUNKED\r\n", {"CHUNKED"}, true},
        {"Transfer-Encoding: gzip, chunked\r\n", {"gzip", "chunked"}, true},
        // Not last: the body then ends with the connection.
        {"Transfer-Encoding: chunked, gzip\r\n", {"chunked", "gzip"}, false},
        {"Transfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\n", {"gzip", "chunked"}, true},
        {"Transfer-Encoding: gzip;level=1 ,, chunked \r\n", {"gzip", "chunked"}, true},
        {"Transfer-Encoding: identity\r\n", {"identity"}, false},
    };
    for (auto const& c : cases) {
        Header header = parse(std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n");
        EXPECT_EQ(header.codings(), c.codings) << c.fields;
        EXPECT_EQ(header.chunked(), c.chunked) << c.fields;
    }
}

TEST(Header, ContentLength)
{
    struct Case {
        char const* fields;
        uint64_t length; // when valid
        bool valid;
    } const cases[] = {
        {"", 0, true},
        {"Content-Length: 0\r\n", 0, true},
        {"Content-Length:  42 \t\r\n", 42, true},
        {"Content-Length: 4294967296\r\n", 4294967296ull, true},
        {"Content-Length: 18446744073709551615\r\n", UINT64_MAX, true},
        {"Content-Length: 18446744073709551616\r\n", 0, false},
        {"Content-Length: 99999999999999999999999\r\n", 0, false},
        {"Content-Length: -1\r\n", 0, false},
        {"Content-Length: +5\r\n", 0, false},
        {"Content-Length: 12abc\r\n", 0, false},
        {"Content-Length: 1 2\r\n", 0, false},
        {"Content-Length:\r\n", 0, false},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", 5, true},
        // Two lengths would let the peer choose where the body ends.
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 0, false},
    };
    for (auto const& c : cases) {
        std::string text = std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n";
        if (!c.valid) {
            EXPECT_EQ(failure(text), "invalid content-length") << c.fields;
            continue;
        }
        EXPECT_EQ(parse(text).contentLength(), c.length) << c.fields;
    }
}

TEST(Header, CopiesOwnTheirBytes)
{
    std::string text = "HTTP/1.1 301 Moved\r\nLocation: /next\r\nX: 1\r\n\r\nbody that is not kept";
    auto owned = std::make_unique<Header>(text.data(), text.size(), false, true);
    EXPECT_NE(owned->data(), text.data());
    auto borrowed = std::make_unique<Header>(text.data(), text.size(), false, false);
    Header copy(*borrowed);
    Header assigned = parse("HTTP/1.1 200 OK\r\n\r\n");
    assigned = *owned;
    // The caller's bytes change and go; the copies do not notice.
    borrowed.reset();
    text.assign(text.size(), 'x');
    text.clear();
    text.shrink_to_fit();
    for (Header const* header : {owned.get(), &copy, &assigned}) {
        EXPECT_EQ(header->code(), 301u);
        EXPECT_EQ(header->get("location"), "/next");
        EXPECT_EQ(header->get("x"), "1");
        EXPECT_EQ(header->size(), 43u);
        EXPECT_EQ(std::string(header->data(), header->size() + 2),
                  "HTTP/1.1 301 Moved\r\nLocation: /next\r\nX: 1\r\n\r\n");
    }
    Header moved(std::move(assigned));
    EXPECT_EQ(moved.get("location"), "/next");
}

TEST(Header, LinesEndingInABareLF)
{
    // Any line before the empty line may end in a bare LF; a value never
    // holds its line's end, whichever it is, and trailing blanks stay.
    std::string const head = "HTTP/1.1 200 OK\nA: b\nEmpty:\nC: d \r\nLast: e\n\r\n";
    std::string const text = head + "body\nX: y\n\r\n";
    for (bool copy : {false, true}) {
        Header header(text.data(), text.size(), false, copy);
        ASSERT_EQ(header.lines().size(), 4u) << copy;
        std::vector<std::pair<std::string, std::string>> fields;
        for (auto const& line : header.lines()) fields.emplace_back(line.name(), line.value());
        EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                              {"A", "b"}, {"Empty", ""}, {"C", "d "}, {"Last", "e"}}));
        // Each field's bytes run from its name past its own line end.
        EXPECT_EQ(header.lines()[0].size(), 5u);
        EXPECT_EQ(header.lines()[1].size(), 7u);
        EXPECT_EQ(header.lines()[2].size(), 7u);
        EXPECT_EQ(header.lines()[3].size(), 8u);
        // The head ends at its own empty line, not at the later one.
        EXPECT_EQ(header.size(), head.size() - 2) << copy;
        EXPECT_EQ(std::string(header.data(), header.size() + 2), head);
    }
    Header copied(parse(text));
    EXPECT_EQ(copied.get("last"), "e");
    EXPECT_EQ(std::string(copied.data(), copied.size() + 2), head);
}

// Where a head ends, counted by hand: fed whole, byte by byte, in two
// pieces at every cut, and resumed the way the connection resumes a search
// (a new scan `overlap` bytes before the end of what it saw).
TEST(HeadEnd, TheFirstEmptyLine)
{
    size_t const none = HeadEnd::npos;
    struct Case {
        std::string text;
        size_t end;
    } const cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nbody\r\n\r\n", 19},
        {"HTTP/1.1 200 OK\n\r\nbody\n\r\n", 18},
        {"HTTP/1.1 200 OK\r\nA: b\n\r\n", 24},
        // A bare LF empty line ends the head too (which the parser refuses).
        {"HTTP/1.1 200 OK\r\nA: b\n\nrest", 23},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\nrest", 24},
        // A line of a lone CR before its line end is not empty.
        {"HTTP/1.1 200 OK\r\nA: b\r\r\n\r\n", 26},
        {"HTTP/1.1 200 OK\r\n\rX\r\n\r\n", 23},
        // An empty first line is an empty head.
        {"\r\nHTTP/1.1 200 OK\r\n\r\n", 2},
        {"\nHTTP/1.1 200 OK\r\n\r\n", 1},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", none},
        {"HTTP/1.1 200 OK\r\n\r", none},
        {"", none},
    };
    for (Case const& c : cases) {
        std::string const& text = c.text;
        EXPECT_EQ(HeadEnd().scan(text.data(), text.size()), c.end) << text;

        HeadEnd bytewise;
        size_t found = none;
        for (size_t at = 0; at < text.size() && found == none; ++at) {
            if (bytewise.scan(text.data() + at, 1) != none) found = at + 1;
        }
        EXPECT_EQ(found, c.end) << text;

        for (size_t cut = 0; cut <= text.size(); ++cut) {
            HeadEnd split;
            size_t first = split.scan(text.data(), cut);
            size_t end = first;
            if (first == none) {
                size_t second = split.scan(text.data() + cut, text.size() - cut);
                end = second == none ? none : cut + second;
                // Resumed in a new scan from before the cut.
                size_t const from = cut > HeadEnd::overlap ? cut - HeadEnd::overlap : 0;
                size_t const again = HeadEnd(from > 0).scan(text.data() + from, text.size() - from);
                EXPECT_EQ(again == none ? none : from + again, c.end) << text << " resumed at " << from;
            }
            EXPECT_EQ(end, c.end) << text << " cut at " << cut;
        }
    }
    // Once the end was found, nothing more is.
    HeadEnd done;
    EXPECT_EQ(done.scan("HTTP/1.1 200 OK\r\n\r\n", 19), 19u);
    EXPECT_EQ(done.scan("\r\n\r\n", 4), none);
}

TEST(ChunkSize, Lines)
{
    struct Case {
        char const* line;
        uint64_t value;
        bool valid;
    } const cases[] = {
        {"5", 5, true},
        {"1A", 26, true},
        {"1a", 26, true},
        {"0", 0, true},
        {"00000010", 16, true},
        {"ff ; name=value", 255, true},
        {"ff;x", 255, true},
        {"ffffffffffffffff", UINT64_MAX, true},
        {"10000000000000000", 0, false},
        {"", 0, false},
        {"g", 0, false},
        {"5x", 0, false},
        {" 5", 0, false},
        {"-5", 0, false},
        {"5 6", 0, false},
    };
    for (auto const& c : cases) {
        std::string line = c.line;
        if (!c.valid) {
            EXPECT_THROW(ChunkSize(line.data(), line.size()), std::runtime_error) << c.line;
            continue;
        }
        EXPECT_EQ(ChunkSize(line.data(), line.size()).value(), c.value) << c.line;
    }
}

} // namespace
