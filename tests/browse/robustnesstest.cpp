// Hostile input to the download client's parsers: URLs and references,
// response headers, chunk-size lines, address lists and proxy settings,
// derived from valid texts by truncating, flipping bits, splicing and
// inserting each grammar's own tokens. The only outcomes allowed are a value
// that keeps the parser's promises or the parser's own std::runtime_error;
// the sanitizers catch everything else.

#include "support/mutator.h"

#include "browse/header.h"
#include "browse/ipaddresses.h"
#include "browse/proxy.h"
#include "browse/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::Browse::ChunkSize;
using Quillmere::Browse::Header;
using Quillmere::Browse::IpAddresses;
using Quillmere::Browse::Param;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Url;

namespace {

constexpr int rounds = 4000;

// Whether a request line could carry the text unchanged.
bool safeTarget(std::string_view target)
{
    for (char c : target) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return false;
    }
    return true;
}

void checkUrl(Url const& url)
{
    EXPECT_TRUE(safeTarget(url.target())) << url.text();
    EXPECT_EQ(url.text().find('#'), std::string::npos) << url.text();
    // The stored text reads back as the same URL.
    Url again(url.text().data(), url.text().size());
    EXPECT_EQ(again.text(), url.text());
    EXPECT_TRUE(again == url) << url.text();
    size_t visited = 0;
    url.traverse([&](Param const&) { return ++visited < 1000; });
    Url edited = url;
    edited.add("k", "v w");
    EXPECT_TRUE(edited.contains("k")) << edited.text();
    EXPECT_EQ(edited.get("k"), "v w") << edited.text();
    edited.remove("k");
    EXPECT_FALSE(edited.contains("k")) << edited.text();
    EXPECT_TRUE(safeTarget(edited.target()));
}

TEST(Robustness, Urls)
{
    std::vector<std::string> const corpus = {
        "http://user:secret@www.example.com:8080/dir/file.png?a=1&b=2#frag",
        "https://example.com",
        "http://example.com/a@b/c?x=%41%zz+y&&z",
        "http://[2001:db8::1]:8443/x?y",
        "HTTP://Example.COM?q",
        "https://b\xc3\xbc" "cher.example/caf\xc3\xa9 au lait",
        "http://127.0.0.1:1/../a/./b",
    };
    Mutator::Tables tables;
    tables.tokens = {"://", "@", ":", "[", "]", "/", "?", "#", "%", "%4", "&", "=", "..", "./", ":0", ":65536",
                     "\r\n", " ", "\x7f", "\xff", "xn--", "[::1]", "//"};
    Mutator mutator(corpus, 20240601, tables);
    Url base(corpus[0]);
    for (int i = 0; i < rounds; ++i) {
        std::string text = mutator.next();
        try {
            Url url(text.data(), text.size());
            checkUrl(url);
        } catch (std::runtime_error const& error) {
            // User information never reaches an error text.
            EXPECT_EQ(std::string(error.what()).find("secret@"), std::string::npos) << text;
        }
        try {
            checkUrl(Url(base, text.c_str()));
        } catch (std::runtime_error const&) {
        }
    }
}

TEST(Robustness, Headers)
{
    std::vector<std::string> const corpus = {
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.0 301 Moved\r\nLocation: /x\r\nConnection: keep-alive, close\r\nX:\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nSet-Cookie: a\r\nset-cookie: b\r\n\r\n"
        "5\r\nhello\r\n0\r\n\r\n",
    };
    Mutator::Tables tables;
    tables.tokens = {"\r\n", "\r\n\r\n", ":", " ", "\t", ",", "HTTP/", "1.1", "Content-Length: ",
                     "18446744073709551616", "Transfer-Encoding: chunked", "\n", "\r"};
    Mutator mutator(corpus, 7, tables);
    for (int i = 0; i < rounds; ++i) {
        std::string text = mutator.next();
        // An exact-size allocation, so that any read past the end is caught.
        auto bytes = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), bytes.get());
        for (bool copy : {false, true}) {
            try {
                Header header(bytes.get(), text.size(), false, copy);
                char const* begin = header.data();
                char const* end = begin + header.size();
                EXPECT_EQ(std::string_view(end, 2), "\r\n");
                for (auto const& line : header.lines()) {
                    EXPECT_GE(line.name().data(), begin);
                    EXPECT_LE(line.value().data() + line.value().size(), end);
                    EXPECT_EQ(line.value().find("\r\n"), std::string_view::npos);
                }
                header.keepAlive();
                header.chunked();
                header.contentLength();
                for (auto value = header.get("set-cookie"); value.data() != nullptr; value = header.next(value)) {
                }
                Header copied(header);
                EXPECT_EQ(copied.lines().size(), header.lines().size());
                EXPECT_EQ(copied.contentLength(), header.contentLength());
            } catch (std::runtime_error const&) {
            }
        }
        try {
            ChunkSize(bytes.get(), std::min<size_t>(text.size(), 20));
        } catch (std::runtime_error const&) {
        }
    }
}

TEST(Robustness, Settings)
{
    std::vector<std::string> const lists = {"10.0.0.0/8;192.0.2.7:8080,[::1]:443", "2001:db8::1:80",
                                            "192.0.2.0/24:25,[2001:db8::/48]:443;"};
    Mutator::Tables listTokens;
    listTokens.tokens = {";", ",", ":", "/", "[", "]", "::", "65536", "0", "/33", "/129", "255.255.255.255"};
    Mutator listMutator(lists, 11, listTokens);
    std::vector<std::string> const proxies = {"http://proxy.example:3128", "socks://[2001:db8::1]:1080/x",
                                              "HAPROXY://10.0.0.1"};
    Mutator::Tables proxyTokens;
    proxyTokens.tokens = {"://", ":", "[", "]", "/", "@", "0", "65536", "http", "socks", "haproxy"};
    Mutator proxyMutator(proxies, 13, proxyTokens);
    for (int i = 0; i < rounds; ++i) {
        std::string text = listMutator.next();
        try {
            IpAddresses addresses(text.data(), text.size());
            for (auto const& entry : addresses) {
                int version = entry.range.ip().version();
                ASSERT_TRUE(version == 4 || version == 6) << text;
                EXPECT_LE(entry.range.mask().bits(), version == 4 ? 32 : 128) << text;
            }
        } catch (std::runtime_error const&) {
        }
        std::string setting = proxyMutator.next();
        try {
            Proxy proxy(setting.c_str());
            EXPECT_FALSE(proxy.host().empty()) << setting;
            EXPECT_TRUE(proxy.type() >= Proxy::http && proxy.type() <= Proxy::haproxy);
        } catch (std::runtime_error const&) {
        }
    }
}

} // namespace
