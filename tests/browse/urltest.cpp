#include "browse/url.h"

#include "dns/idnexception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Browse::Param;
using Quillmere::Browse::Url;

namespace {

Url url(std::string const& text)
{
    return Url(text.data(), text.size());
}

// The message of the std::runtime_error that `make` throws, "" when none.
template <typename Make>
std::string failure(Make make)
{
    try {
        make();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "";
}

TEST(Url, Parts)
{
    struct Case {
        char const* input;
        char const* text;
        char const* user;
        char const* password;
        char const* hostpart;
        char const* host;
        uint16_t port;
        char const* path;
        char const* query;
        char const* target;
    } const cases[] = {
        {"http://user:pw@www.example.com:8080/dir/file.png?a=1&b=2#frag",
         "http://user:pw@www.example.com:8080/dir/file.png?a=1&b=2", "user", "pw", "www.example.com",
         "www.example.com", 8080, "/dir/file.png", "a=1&b=2", "/dir/file.png?a=1&b=2"},
        {"https://example.com", "https://example.com", nullptr, nullptr, "example.com", "example.com", 0, nullptr,
         nullptr, ""},
        // An "@" in the path is no user information.
        {"http://example.com/a@b/c", "http://example.com/a@b/c", nullptr, nullptr, "example.com", "example.com", 0,
         "/a@b/c", nullptr, "/a@b/c"},
        {"http://example.com:8080/p@q", "http://example.com:8080/p@q", nullptr, nullptr, "example.com",
         "example.com", 8080, "/p@q", nullptr, "/p@q"},
        {"http://user@example.com/", "http://user@example.com/", "user", nullptr, "example.com", "example.com", 0,
         "/", nullptr, "/"},
        {"http://a:b:c@example.com/", "http://a:b:c@example.com/", "a", "b:c", "example.com", "example.com", 0, "/",
         nullptr, "/"},
        {"http://x@y@example.com/", "http://x@y@example.com/", "x@y", nullptr, "example.com", "example.com", 0, "/",
         nullptr, "/"},
        {"http://[2001:db8::1]:8443/x", "http://[2001:db8::1]:8443/x", nullptr, nullptr, "[2001:db8::1]",
         "2001:db8::1", 8443, "/x", nullptr, "/x"},
        {"http://[2001:DB8:0:0::1]/", "http://[2001:DB8:0:0::1]/", nullptr, nullptr, "[2001:DB8:0:0::1]",
         "2001:db8::1", 0, "/", nullptr, "/"},
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/", nullptr, nullptr, "127.0.0.1", "127.0.0.1", 1, "/", nullptr,
         "/"},
        {"http://example.com:65535", "http://example.com:65535", nullptr, nullptr, "example.com", "example.com",
         65535, nullptr, nullptr, ""},
        // A query without a path asks for "/".
        {"http://example.com?x=1", "http://example.com/?x=1", nullptr, nullptr, "example.com", "example.com", 0,
         "/", "x=1", "/?x=1"},
        {"http://example.com/?", "http://example.com/?", nullptr, nullptr, "example.com", "example.com", 0, "/", "",
         "/?"},
        // Nothing that could end or split a request line reaches the target.
        {"http://example.com/a b\r\nX: y", "http://example.com/a%20b%0D%0AX:%20y", nullptr, nullptr, "example.com",
         "example.com", 0, "/a%20b%0D%0AX:%20y", nullptr, "/a%20b%0D%0AX:%20y"},
        {"http://example.com/p?q=a b\t\x7f", "http://example.com/p?q=a%20b%09%7F", nullptr, nullptr, "example.com",
         "example.com", 0, "/p", "q=a%20b%09%7F", "/p?q=a%20b%09%7F"},
        {"http://example.com/caf\xc3\xa9", "http://example.com/caf%C3%A9", nullptr, nullptr, "example.com",
         "example.com", 0, "/caf%C3%A9", nullptr, "/caf%C3%A9"},
        {"ftp://files.example/x", "ftp://files.example/x", nullptr, nullptr, "files.example", "files.example", 0,
         "/x", nullptr, "/x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        Url parsed = url(c.input);
        EXPECT_EQ(parsed.text(), c.text);
        EXPECT_EQ(parsed.hasUser(), c.user != nullptr);
        EXPECT_EQ(parsed.user(), c.user ? c.user : "");
        EXPECT_EQ(parsed.hasPassword(), c.password != nullptr);
        EXPECT_EQ(parsed.password(), c.password ? c.password : "");
        EXPECT_EQ(parsed.hostpart(), c.hostpart);
        EXPECT_STREQ(parsed.host().ascii(), c.host);
        EXPECT_EQ(parsed.port(), c.port);
        EXPECT_EQ(parsed.hasPath(), c.path != nullptr);
        EXPECT_EQ(parsed.path(), c.path ? c.path : "");
        EXPECT_EQ(parsed.hasQuery(), c.query != nullptr);
        EXPECT_EQ(parsed.query(), c.query ? c.query : "");
        EXPECT_EQ(parsed.target(), c.target);
        // Copies keep every part in their own text.
        Url copy = parsed;
        Url moved = std::move(parsed);
        EXPECT_EQ(copy.target(), c.target);
        EXPECT_EQ(moved.hostpart(), c.hostpart);
        EXPECT_TRUE(copy == moved);
    }
}

TEST(Url, Errors)
{
    struct Case {
        char const* input;
        char const* message;
    } const cases[] = {
        {"example.com/path", "Invalid URL example.com/path"},
        {"1http://example.com/", "Invalid URL 1http://example.com/"},
        {"http:/example.com/", "Invalid URL http:/example.com/"},
        {"ht tp://example.com/", "Invalid URL ht tp://example.com/"},
        {"http://example.com:/", "Invalid port in URL http://example.com:/"},
        {"http://example.com:0/", "Invalid port in URL http://example.com:0/"},
        {"http://example.com:65536/", "Invalid port in URL http://example.com:65536/"},
        {"http://example.com:99999999999999999999/", "Invalid port in URL http://example.com:99999999999999999999/"},
        {"http://example.com:80a/", "Invalid port in URL http://example.com:80a/"},
        {"http://example.com:-1/", "Invalid port in URL http://example.com:-1/"},
        // Without brackets the first colon of an IPv6 address starts a port.
        {"http://2001:db8::1/", "Invalid port in URL http://2001:db8::1/"},
        {"http://[2001:db8::1/x", "Invalid URL http://[2001:db8::1/x"},
        {"http://[2001:db8::1]x/", "Invalid URL http://[2001:db8::1]x/"},
        {"http://[v1.fe]/", "Invalid URL http://[v1.fe]/"},
        {"http://[192.0.2.1]/", "Invalid URL http://[192.0.2.1]/"},
        // Control bytes in an error text are escaped.
        {"http://exa\r\nmple.com/", "Invalid URL http://exa%0D%0Ample.com/"},
        // User information never shows in an error.
        {"http://user:secret@exa mple.com/", "Invalid URL http://exa mple.com/"},
        {"http://user:secret@example.com:99999/x", "Invalid port in URL http://example.com:99999/x"},
        {"mailto:someone@example.com", "Invalid URL example.com"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(failure([&] { url(c.input); }), c.message) << c.input;
    }
    // The host name is checked by the strict rules.
    EXPECT_THROW(url("http://exa_mple.com/"), Quillmere::Dns::IdnException);
}

// RFC 3986 section 5.4 with the base given there; fragments are never kept.
TEST(Url, ResolvesReferencesAsRfc3986Says)
{
    Url base = url("http://a/b/c/d;p?q");
    std::pair<char const*, char const*> const cases[] = {
        // 5.4.1
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g"},
        {"g#s/../x", "http://a/b/c/g"},
        // Beyond the RFC's table: absolute references, the request-line
        // rule, and a redirect to another server.
        {"https://other.example:8443/x/../y", "https://other.example:8443/y"},
        {"new file.png", "http://a/b/c/new%20file.png"},
        {"//cdn.example/i.png", "http://cdn.example/i.png"},
    };
    for (auto const& [reference, expected] : cases) {
        EXPECT_EQ(Url(base, reference).text(), expected) << reference;
    }
    // References that make no URL of this client.
    for (char const* reference : {"g:h", "http:g", "//exa mple/"}) {
        EXPECT_THROW(Url(base, reference), std::runtime_error) << reference;
    }
}

TEST(Url, ResolvesAgainstBasesWithoutPathOrWithUserInformation)
{
    EXPECT_EQ(Url(url("http://a"), "g").text(), "http://a/g");
    EXPECT_EQ(Url(url("http://a"), "").text(), "http://a");
    EXPECT_EQ(Url(url("http://a?x"), "g").text(), "http://a/g");
    EXPECT_EQ(Url(url("http://u:p@a:81/b"), "c?d").text(), "http://u:p@a:81/c?d");
    // The host of a resolved URL is checked leniently.
    Url lenient(url("http://a/"), "http://exa_mple.com/x");
    EXPECT_STREQ(lenient.host().ascii(), "exa_mple.com");
}

TEST(Url, EffectivePort)
{
    std::pair<char const*, uint16_t> const cases[] = {
        {"http://h", 80},  {"https://h", 443},     {"HTTPS://h/", 443}, {"Http://h", 80},
        {"http://h:8080", 8080}, {"https://h:80/", 80}, {"ftp://h", 0},
    };
    for (auto const& [text, port] : cases) EXPECT_EQ(url(text).effectiveport(), port) << text;
}

TEST(Url, EqualityAndOrder)
{
    struct Case {
        char const* a;
        char const* b;
        bool equal;
    } const cases[] = {
        {"http://h/a", "HTTP://H/a", true},
        {"http://h/a#x", "http://h/a", true},
        // An explicit default port is another URL.
        {"http://h/a", "http://h:80/a", false},
        {"http://h/a", "http://h/A", false},
        {"http://h/a", "http://h/a?", false},
        {"http://u@h/", "http://h/", false},
        {"http://u:p@h/", "http://u:q@h/", false},
        {"http://h/", "https://h/", false},
    };
    for (auto const& c : cases) {
        Url a = url(c.a), b = url(c.b);
        EXPECT_EQ(a == b, c.equal) << c.a << " " << c.b;
        EXPECT_EQ(b == a, c.equal) << c.a << " " << c.b;
        // Equal URLs are not smaller; unequal ones are ordered one way.
        EXPECT_EQ(a < b || b < a, !c.equal) << c.a << " " << c.b;
        EXPECT_FALSE(a < b && b < a);
    }
    std::vector<Url> sorted;
    for (char const* text : {"https://a/", "http://b/", "http://a:81/", "http://a/x", "http://a/", "http://a:80/"}) {
        sorted.push_back(url(text));
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> texts;
    for (Url const& u : sorted) texts.push_back(u.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"http://a/", "http://a/x", "http://a:80/", "http://a:81/", "http://b/",
                                               "https://a/"}));
}

TEST(Url, TraversesAndDecodesTheQuery)
{
    struct Visit {
        std::string raw, name, value;
        bool operator==(Visit const&) const = default;
    };
    auto visits = [](Url const& u) {
        std::vector<Visit> result;
        u.traverse([&](Param const& p) {
            result.push_back({std::string(p.raw()), p.name(), p.value()});
            return true;
        });
        return result;
    };
    // Two "&" in a row visit an empty parameter; a final "&" adds none.
    EXPECT_EQ(visits(url("http://h/p?a=1&&b=2&")),
              (std::vector<Visit>{{"a=1", "a", "1"}, {"", "", ""}, {"b=2", "b", "2"}}));
    EXPECT_EQ(visits(url("http://h/p?n=a+b%20c%41%6a&k&e=x=y")),
              (std::vector<Visit>{{"n=a+b%20c%41%6a", "n", "a b cAj"}, {"k", "k", ""}, {"e=x=y", "e", "x=y"}}));
    // A cut escape at the end is dropped with what there is of it.
    EXPECT_EQ(url("http://h/?x=ab%4").get("x"), "ab");
    EXPECT_EQ(url("http://h/?x=ab%").get("x"), "ab");
    EXPECT_TRUE(visits(url("http://h/p")).empty());
    EXPECT_TRUE(visits(url("http://h/p?")).empty());

    int calls = 0;
    url("http://h/?a&b&c").traverse([&](Param const&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);

    Url u = url("http://h/?Name=1&name=2&name=3");
    EXPECT_TRUE(u.contains("name"));
    EXPECT_FALSE(u.contains("NAME"));
    EXPECT_EQ(u.get("name"), "2");
    EXPECT_EQ(u.get("missing"), "");
}

TEST(Url, EditsTheQueryAndThePath)
{
    struct Case {
        char const* start;
        std::function<void(Url&)> edit;
        char const* text;
    } const cases[] = {
        {"http://h", [](Url& u) { u.add("q", "a b&c"); }, "http://h/?q=a+b%26c"},
        {"http://h/p", [](Url& u) { u.add("x", "1"); }, "http://h/p?x=1"},
        {"http://h/p?x=1", [](Url& u) { u.add("y", "\xc3\xa9~"); }, "http://h/p?x=1&y=%c3%a9~"},
        {"http://h/p?", [](Url& u) { u.add("y", "2"); }, "http://h/p?y=2"},
        {"http://h/p?x=1&", [](Url& u) { u.add("y", "2"); }, "http://h/p?x=1&y=2"},
        // A "?" that ends a query is part of its last parameter.
        {"http://h/p?x=1?", [](Url& u) { u.add("y", "2"); }, "http://h/p?x=1?&y=2"},
        {"http://h/p?a=1", [](Url& u) { u.remove("a"); }, "http://h/p"},
        {"http://h/p?a=1&b=2&a=3", [](Url& u) { u.remove("a"); }, "http://h/p?b=2"},
        {"http://h/p?a%3D=1&b=2", [](Url& u) { u.remove("a="); }, "http://h/p?b=2"},
        {"http://h/p?a=1", [](Url& u) { u.remove("b"); }, "http://h/p?a=1"},
        {"http://h/old?x=1", [](Url& u) { u.path("new", 3); }, "http://h/new?x=1"},
        {"http://h/old?x=1", [](Url& u) { u.path("/a b?c#d", 8); }, "http://h/a%20b%3Fc%23d?x=1"},
        {"http://h", [](Url& u) { u.path("x", 1); }, "http://h/x"},
        {"http://h/old?x=1", [](Url& u) { u.path("", 0); }, "http://h/?x=1"},
        {"http://h/old", [](Url& u) { u.path("", 0); }, "http://h"},
    };
    for (auto const& c : cases) {
        Url u = url(c.start);
        c.edit(u);
        EXPECT_EQ(u.text(), c.text) << c.start;
        // The parts follow the new text.
        Url fresh = url(c.text);
        EXPECT_EQ(u.target(), fresh.target()) << c.start;
        EXPECT_EQ(u.query(), fresh.query()) << c.start;
        EXPECT_TRUE(u == fresh) << c.start;
    }
}

TEST(Url, EncodesFormValues)
{
    std::string text = "x=";
    Url::encode(text, "a b+c/\x01\xff-._~Z9", 14);
    EXPECT_EQ(text, "x=a+b%2bc%2f%01%ff-._~Z9");
}

} // namespace
