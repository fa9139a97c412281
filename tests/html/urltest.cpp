#include "html/url.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>
#include <vector>

using Quillmere::Html::Url;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(Url::Vars const& vars)
{
    Pairs result;
    for (auto const& var : vars) result.emplace_back(var.name, var.value);
    return result;
}

// The text of the exception that parsing `text` raises, "none" when it parses.
std::string failure(std::string const& text)
{
    try {
        Url url(text.data(), text.size());
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "none";
}

} // namespace

TEST(HtmlUrl, ParsesAndWritesBack)
{
    struct Case {
        std::string text;
        std::string protocol, user, password, host;
        uint16_t port;
        std::string path;
        Pairs vars;
        std::string fragment;
        std::string written;
    };
    std::vector<Case> const cases = {
        {"HTTP://Joe:Se:cret@Example.COM:8080/a b/c?x=1&y=a+b#Top", "http", "Joe", "Se:cret", "example.com", 8080,
         "a%20b/c", {{"x", "1"}, {"y", "a b"}}, "Top", "http://Joe:Se:cret@example.com:8080/a%20b/c?x=1&y=a+b#Top"},
        {"https://example.com", "https", "", "", "example.com", 0, "", {}, "", "https://example.com"},
        {"https://example.com/", "https", "", "", "example.com", 0, "", {}, "", "https://example.com"},
        {"https://example.com?a=1", "https", "", "", "example.com", 0, "", {{"a", "1"}}, "",
         "https://example.com/?a=1"},
        {"http://h/p?a&&b=2&a=b=c&=v&", "http", "", "", "h", 0, "p", {{"b", "2"}, {"a", "b=c"}, {"", "v"}}, "",
         "http://h/p?b=2&a=b%3dc&=v"},
        {"http://h/?q=%41&r=%e2%82%ac&s=%zz", "http", "", "", "h", 0, "",
         {{"q", "A"}, {"r", "\xe2\x82\xac"}, {"s", "%zz"}}, "", "http://h/?q=A&r=%e2%82%ac&s=%25zz"},
        {"http://user@Host", "http", "user", "", "host", 0, "", {}, "", "http://user@host"},
        {"http://user@host?x=1", "http", "user", "", "host", 0, "", {{"x", "1"}}, "", "http://user@host/?x=1"},
        // A "#" anywhere, even among the user's characters, starts the fragment.
        {"http://us#er@h/p", "http", "", "", "us", 0, "", {}, "er@h/p", "http://us/#er@h/p"},
        {"http://h/p/?#", "http", "", "", "h", 0, "p/", {}, "", "http://h/p/"},
        // A port that is no number counts as absent.
        {"http://h:abc/x", "http", "", "", "h", 0, "x", {}, "", "http://h/x"},
        {"http://h:/x", "http", "", "", "h", 0, "x", {}, "", "http://h/x"},
        {"http://h:1", "http", "", "", "h", 1, "", {}, "", "http://h:1"},
        {"https://h:65535/", "https", "", "", "h", 65535, "", {}, "", "https://h:65535"},
        // An IPv6 address keeps its colons; a port follows its bracket.
        {"http://[::]:8080/x", "http", "", "", "[::]", 8080, "x", {}, "", "http://[::]:8080/x"},
        {"https://u@[2001:DB8::1]/", "https", "u", "", "[2001:db8::1]", 0, "", {}, "", "https://u@[2001:db8::1]"},
        {"http://[::ffff:0.0.0.0]:1?a=b", "http", "", "", "[::ffff:0.0.0.0]", 1, "", {{"a", "b"}}, "",
         "http://[::ffff:0.0.0.0]:1/?a=b"},
        // A bracket that never closes leaves no place for a port: the host
        // is all of it, as written.
        {"http://[::1/x.png", "http", "", "", "[::1", 0, "x.png", {}, "", "http://[::1/x.png"},
        {"http://u@[::1:8080", "http", "u", "", "[::1:8080", 0, "", {}, "", "http://u@[::1:8080"},
        // The user part ends at the last "@" before the path or query, as
        // browsers read it: the host is the one a reader would visit.
        {"http://a@evil.example@Good.Example/", "http", "a@evil.example", "", "good.example", 0, "", {}, "",
         "http://a@evil.example@good.example"},
        {"http://u:p@x@good.example:8080/p", "http", "u", "p@x", "good.example", 8080, "p", {}, "",
         "http://u:p@x@good.example:8080/p"},
        {"http://@good.example/", "http", "", "", "good.example", 0, "", {}, "", "http://good.example"},
        // A password without a user is written back too.
        {"HTTP://:=64e@vt@i", "http", "", "=64e@vt", "i", 0, "", {}, "", "http://:=64e@vt@i"},
        // An "@" in the path, the query or the fragment is no user part.
        {"http://good.example/a@evil.example", "http", "", "", "good.example", 0, "a@evil.example", {}, "",
         "http://good.example/a@evil.example"},
        {"http://good.example?next=a@evil.example", "http", "", "", "good.example", 0, "",
         {{"next", "a@evil.example"}}, "", "http://good.example/?next=a%40evil.example"},
        {"http://u@good.example/a@b?c=d@e#f@g", "http", "u", "", "good.example", 0, "a@b", {{"c", "d@e"}}, "f@g",
         "http://u@good.example/a@b?c=d%40e#f@g"},
        // The path is kept as written, apart from its blanks.
        {"http://h/%7Euser/a%20b c?", "http", "", "", "h", 0, "%7Euser/a%20b%20c", {}, "",
         "http://h/%7Euser/a%20b%20c"},
    };
    for (auto const& c : cases) {
        Url url(c.text.data(), c.text.size());
        EXPECT_EQ(url.protocol, c.protocol) << c.text;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.password, c.password) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(pairs(url.vars), c.vars) << c.text;
        EXPECT_EQ(url.fragment, c.fragment) << c.text;
        EXPECT_EQ(url.str(), c.written) << c.text;
    }
}

TEST(HtmlUrl, RefusesMalformedAddresses)
{
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"", "Empty url supplied"},
        {"example.com/path", "No protocol is set"},
        {"#http://h", "No protocol is set"},
        {"ftp:/x", "Unknown protocol"},  // the protocol is tested before the separator
        {"mailto:a@b", "Unknown protocol"},
        {"http:/x", "Invalid protocol separator"},
        {"https:", "Invalid protocol separator"},
        // Ports outside 1 to 65535 are refused rather than cut to 16 bits.
        {"http://h:70000/", "Invalid port"},
        {"http://h:65536", "Invalid port"},
        {"http://h:0/", "Invalid port"},
        {"http://h:-1/", "Invalid port"},
        {"http://[::1]:70000/", "Invalid port"},
        {"http://u:p@h:99999999999999999999999/", "Invalid port"},
    };
    for (auto const& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
    EXPECT_THROW(Url(nullptr, 0), std::runtime_error);
}

TEST(HtmlUrl, ReadsOnlyTheGivenBytesUpToANul)
{
    EXPECT_EQ(Url("http://a.com/xyz", 12).str(), "http://a.com");
    std::string const withNul("http://a.com/x\0/evil?y=1", 24);
    EXPECT_EQ(Url(withNul.data(), withNul.size()).str(), "http://a.com/x");
    EXPECT_EQ(Url(std::string_view("https://B.org/p")).host, "b.org");
}

TEST(HtmlUrl, VariablesAreReplacedAddedAndEncoded)
{
    Url url(std::string_view("http://h/p?x=1&y=2&x=3"));
    EXPECT_EQ(url.vars.count("x"), 2u);
    ASSERT_NE(url.vars.first("x"), nullptr);
    EXPECT_EQ(*url.vars.first("x"), "1");
    url.vars.remove("x");
    EXPECT_TRUE(url.vars.add("x", "2"));
    EXPECT_EQ(pairs(url.vars), (Pairs{{"y", "2"}, {"x", "2"}}));

    // Names and values are decoded when added and encoded when written.
    EXPECT_TRUE(url.vars.add(std::string("a%20b"), std::string("c+d/\xc3\xa9")));
    EXPECT_FALSE(url.vars.add("novalue"));
    EXPECT_TRUE(url.vars.add("k=v=w"));
    EXPECT_TRUE(url.vars.add("e", nullptr));
    EXPECT_EQ(url.str(), "http://h/p?y=2&x=2&a+b=c+d%2f%c3%a9&k=v%3dw&e=");
    EXPECT_EQ(url.vars.first("missing"), nullptr);

    url.vars.remove("missing");
    url.vars.remove("y");
    url.vars.remove("x");
    url.vars.remove("a b");
    url.vars.remove("k");
    url.vars.remove("e");
    EXPECT_TRUE(url.vars.empty());
    EXPECT_EQ(url.str(), "http://h/p");
}

TEST(HtmlUrl, CopiesHaveVariablesOfTheirOwn)
{
    Url original(std::string_view("http://h/?a=1&b=2&a=3"));
    Url copy = original;
    copy.vars.remove("a");
    EXPECT_EQ(pairs(copy.vars), (Pairs{{"b", "2"}}));
    EXPECT_EQ(pairs(original.vars), (Pairs{{"a", "1"}, {"b", "2"}, {"a", "3"}}));
    original = copy;
    original.vars.remove("b");
    EXPECT_TRUE(original.vars.empty());
    EXPECT_EQ(copy.vars.size(), 1u);

    Url moved = std::move(copy);
    moved.vars.remove("b");
    EXPECT_TRUE(moved.vars.empty());
}

// What a load asks for is the resource the document names: its query as
// written (nothing dropped, decoded or encoded again; only a blank becomes
// "%20", which a request line cannot carry), never the fragment.
TEST(HtmlUrl, TheResourceKeepsTheQueryAsWritten)
{
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"http://h/q1.png?v2", "http://h/q1.png?v2"},
        {"http://h/q2.png?a=b=c", "http://h/q2.png?a=b=c"},
        {"http://h/q3.png?x&y=1", "http://h/q3.png?x&y=1"},
        {"http://h/q4.png?1699999999", "http://h/q4.png?1699999999"},
        // An empty query is still a query.
        {"http://h/p?", "http://h/p?"},
        {"http://h/p?#x", "http://h/p?"},
        {"http://h/p#x", "http://h/p"},
        {"http://h/p?v2#x?y", "http://h/p?v2"},
        {"http://h/p?q=a+b&a+b", "http://h/p?q=a+b&a+b"},
        {"http://h/p?a=b%3Dc&s=%zz&r=%E2%82%AC", "http://h/p?a=b%3Dc&s=%zz&r=%E2%82%AC"},
        {"http://h/p?a&&b=2&", "http://h/p?a&&b=2&"},
        {"http://h/p?next=a?b/c@d", "http://h/p?next=a?b/c@d"},
        {"http://h/a b.png?q=c d&e f", "http://h/a%20b.png?q=c%20d&e%20f"},
        // Protocol and host read as always; a query without a path gets "/".
        {"HTTP://U:P@Example.COM:8080/P?X=Y#F", "http://U:P@example.com:8080/P?X=Y"},
        {"https://H?v2", "https://h/?v2"},
        {"https://H?", "https://h/?"},
        {"https://H#x", "https://h"},
    };
    for (auto const& [text, resource] : cases) EXPECT_EQ(Url(std::string_view(text)).resource(), resource) << text;

    // Variables edited for a link leave the resource as it was parsed.
    Url url(std::string_view("http://h/p?v2&a=1"));
    url.vars.add("utm", "x");
    EXPECT_EQ(url.str(), "http://h/p?a=1&utm=x");
    EXPECT_EQ(url.resource(), "http://h/p?v2&a=1");
}
