// The response cache rules of the download client: cache-control
// directives, HTTP dates, cache keys, when a stored copy is fresh (or is
// revalidated with its entity tag), and which responses are offered to the
// cache for how long. A cache in memory answers from the loop.

#include "downloads.h"
#include "support/privileges.h"
#include "support/tlsfixture.h"

#include "browse/cache.h"
#include "browse/cachecontrol.h"
#include "browse/file.h"
#include "browse/httpdate.h"
#include "browse/postdata.h"
#include "browse/url.h"
#include "openssl/sslcontext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using Quillmere::Browse::Cache;
using Quillmere::Browse::CacheControl;
using Quillmere::Browse::File;
using Quillmere::Browse::HttpDate;
using Quillmere::Browse::PostData;
using Quillmere::Browse::Url;
using namespace Testing;

namespace {

TEST(CacheControl, Directives)
{
    struct Case {
        char const* value;
        bool isPrivate, noStore, noCache;
        int64_t maxAge, sMaxAge, age;
    };
    std::vector<Case> const cases = {
        {"", false, false, false, -1, -1, -1},
        {"max-age=60", false, false, false, 60, -1, 60},
        // A shared cache: s-maxage takes the place of max-age.
        {"max-age=60, s-maxage=30", false, false, false, 60, 30, 30},
        {"s-maxage=0,max-age=60", false, false, false, 60, 0, 0},
        {"  PRIVATE", true, false, false, -1, -1, -1},
        {"private=\"set-cookie\"", true, false, false, -1, -1, -1},
        {"no-store\tno-cache", false, true, true, -1, -1, -1},
        {"no-cache=\"x\", max-age=\"90\"", false, false, true, 90, -1, 90},
        // Names only as whole tokens; numbers stop at the first non-digit.
        {"privately, no-stored, max-ages=5", false, false, false, -1, -1, -1},
        {"max-age=12abc", false, false, false, 12, -1, 12},
        {"max-age=", false, false, false, 0, -1, 0},
        {"max-age", false, false, false, -1, -1, -1},
        {"max-age=99999999999999999999999", false, false, false, CacheControl::maxSeconds, -1,
         CacheControl::maxSeconds},
    };
    for (auto const& c : cases) {
        CacheControl control{std::string_view(c.value)};
        EXPECT_EQ(control.isPrivate(), c.isPrivate) << c.value;
        EXPECT_EQ(control.noStore(), c.noStore) << c.value;
        EXPECT_EQ(control.noCache(), c.noCache) << c.value;
        EXPECT_EQ(control.maxAge(), c.maxAge) << c.value;
        EXPECT_EQ(control.sMaxAge(), c.sMaxAge) << c.value;
        EXPECT_EQ(control.age(), c.age) << c.value;
    }
}

TEST(HttpDate, Forms)
{
    // 1994-11-06 08:49:37 UTC is 784111777 (the RFC 7231 example; date -u).
    struct Case {
        char const* text;
        std::optional<int64_t> seconds;
    };
    std::vector<Case> const cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"1994-11-06 08:49:37", 784111777},
        {"1994-11-06 08:49:37.75", 784111777},
        {"2000-01-01 00:00:00", 946684800},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        // A leap second carries into the next minute (1999-01-01 00:00:00 is
        // 915148800), except at the end of 9999, where no later date can be
        // written: it stays 9999-12-31 23:59:59, 253402300799.
        {"Thu, 31 Dec 1998 23:59:60 GMT", 915148800},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Fri, 31 Dec 9999 23:59:60 GMT", 253402300799},
        {"Fri Dec 31 23:59:60 9999", 253402300799},
        {"9999-12-31 23:59:60.5", 253402300799},
        // Anything left over, or missing, is no date.
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"1994-11-06 08:49:37.", std::nullopt},
        {"1994-11-06 08:49:37.5x", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(HttpDate::parse(c.text), c.seconds) << c.text;
    EXPECT_EQ(HttpDate::read("soon", 1234), 1234) << "an unreadable date is now";
    EXPECT_EQ(HttpDate::format(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(HttpDate::parse(std::string(200, '1')), std::nullopt);
    EXPECT_EQ(HttpDate::parse(std::string_view("2000-01-01 00:00:00\0x", 21)), std::nullopt);
}

TEST(Cache, KeysHashTheUrlWithoutUserInformation)
{
    // echo -n "http://example.com/a?b=1" | sha256sum
    std::string const plain = "cc90c38180889c3244d066724d7ea1875b7048232bcc62049eaaca01413dc9aa";
    EXPECT_EQ(Cache::key(Url("http://example.com/a?b=1")), plain);
    EXPECT_EQ(Cache::key(Url("http://user:secret@example.com/a?b=1#part")), plain);
    EXPECT_EQ(Cache::key(Url("http://user@example.com/a?b=1")), plain);
    EXPECT_NE(Cache::key(Url("http://example.com/a?b=2")), plain);
    // echo -n "HTTPS://Example.com:8443/" | sha256sum
    EXPECT_EQ(Cache::key(Url("HTTPS://Example.com:8443/")),
              "2469e012dab2e75bd9b0c23702c4c97a5aa56b28859f2b5f2947c5e87af8bfec");
}

std::string httpDate(time_t seconds)
{
    std::tm broken{};
    gmtime_r(&seconds, &broken);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &broken);
    return text;
}

// A stored copy with these header lines and the body "cached".
std::string stored(std::vector<std::string> const& headers)
{
    return response(200, "cached", headers);
}

TEST(Cache, StoredCopiesFreshStaleAndRevalidated)
{
    MemoryCache cache;
    Client cached("", &cache);
    cache.loop = &cached.loop;
    HttpServer server(&cached.loop, {});
    server.route = [](std::string const& request) {
        if (headerOf(request, "if-none-match") == "\"v1\"") return Response{response(304, "", {"ETag: \"v1\""})};
        return Response{response(200, "network")};
    };
    time_t now = std::time(nullptr);
    struct Case {
        std::string copy;
        char const* outcome;
        bool requested;
    };
    std::vector<Case> const cases = {
        {stored({"Expires: " + httpDate(now + 3600)}), "file cached", false},
        {stored({"Expires: " + httpDate(now - 3600), "ETag: \"v1\""}), "file cached", true},
        {stored({"Expires: " + httpDate(now - 3600)}), "file network", true},
        {stored({"Date: " + httpDate(now - 30), "Cache-Control: s-maxage=60"}), "file cached", false},
        {stored({"Date: " + httpDate(now - 90), "Cache-Control: s-maxage=60"}), "file network", true},
        {stored({"Date: " + httpDate(now - 30), "Cache-Control: max-age=60"}), "file cached", false},
        // The age the copy already had when it was stored counts.
        {stored({"Date: " + httpDate(now - 30), "Age: 40", "Cache-Control: max-age=60"}), "file network", true},
        {stored({"Date: " + httpDate(now), "Cache-Control: s-maxage=0, max-age=60"}), "file network", true},
        // No-cache: always asked again, here with its entity tag.
        {stored({"Date: " + httpDate(now), "Cache-Control: no-cache, max-age=600", "ETag: \"v1\""}), "file cached",
         true},
        {stored({"Cache-Control: "}), "file network", true},
        {stored({}), "file network", true},
        {"not a response", "file network", true},
    };
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    std::vector<Result> results(cases.size());
    std::vector<Result const*> all;
    for (size_t i = 0; i < cases.size(); ++i) {
        Url url(origin + "/copy" + std::to_string(i));
        cache.copies[Cache::key(url)] = cases[i].copy;
        cached.context->download(url, &results[i], 0);
        all.push_back(&results[i]);
    }
    EXPECT_EQ(cache.fetched.size(), cases.size());
    ASSERT_TRUE(cached.wait(all));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].outcome(), cases[i].outcome) << i;
        bool requested = false;
        for (auto const& request : server.requests) requested |= targetOf(request) == "/copy" + std::to_string(i);
        EXPECT_EQ(requested, cases[i].requested) << i;
    }
    // Only stored copies with an entity tag ask conditionally.
    for (auto const& request : server.requests) {
        std::string target = targetOf(request);
        EXPECT_EQ(headerOf(request, "if-none-match"), target == "/copy1" || target == "/copy8" ? "\"v1\"" : "")
            << target;
    }
}

TEST(Cache, WhatIsOfferedAndForHowLong)
{
    MemoryCache cache;
    Client cached("", &cache);
    cache.loop = &cached.loop;
    HttpServer server(&cached.loop, {});
    time_t now = std::time(nullptr);
    struct Case {
        std::vector<std::string> headers;
        int64_t lifetime; // -2: not offered
        int status = 200;
    };
    std::vector<Case> const cases = {
        {{}, -1},
        {{"Cache-Control: no-store"}, -2},
        {{"Cache-Control: private"}, -2},
        {{"Cache-Control: private=\"set-cookie\", max-age=60"}, -2},
        {{"ETag: \"x\""}, 31536000},
        {{"ETag: \"x\"", "Cache-Control: max-age=0"}, 31536000},
        {{"Cache-Control: max-age=120"}, 120},
        {{"Cache-Control: s-maxage=30, max-age=120"}, 30},
        {{"Cache-Control: max-age=0"}, -2},
        {{"Cache-Control: no-cache"}, -2},
        {{"Expires: " + httpDate(now + 3600)}, 3600},
        {{"Expires: " + httpDate(now - 10)}, -2},
        {{"Expires: soon"}, -2},
        // max-age wins over Expires.
        {{"Cache-Control: max-age=120", "Expires: " + httpDate(now - 10)}, 120},
        {{"Cache-Control: max-age=120"}, -2, 404},
    };
    server.route = [&](std::string const& request) {
        size_t index = std::stoul(targetOf(request).substr(2));
        return Response{response(cases[index].status, "body" + std::to_string(index), cases[index].headers)};
    };
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    std::vector<Result> results(cases.size() + 1);
    std::vector<Result const*> all;
    for (size_t i = 0; i < cases.size(); ++i) {
        cached.context->download(Url(origin + "/r" + std::to_string(i)), &results[i], 0);
        all.push_back(&results[i]);
    }
    // A POST response is never offered.
    cached.context->download(Url(origin + "/r6"), PostData("text/plain", std::string("x")), &results.back(), 0);
    all.push_back(&results.back());
    ASSERT_TRUE(cached.wait(all));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        std::string key = Cache::key(Url(origin + "/r" + std::to_string(i)));
        std::vector<MemoryCache::Offer> offers;
        for (auto const& offer : cache.offers) {
            if (offer.key == key) offers.push_back(offer);
        }
        if (cases[i].lifetime == -2) {
            EXPECT_TRUE(offers.empty());
            continue;
        }
        ASSERT_EQ(offers.size(), 1u);
        if (cases[i].lifetime == 3600) {
            EXPECT_GE(offers[0].lifetime, 3590);
            EXPECT_LE(offers[0].lifetime, 3600);
        } else {
            EXPECT_EQ(offers[0].lifetime, cases[i].lifetime);
        }
        // The stored form reads back as the same response.
        File::Members copy(Url(origin + "/r" + std::to_string(i)), offers[0].data.data(), offers[0].data.size(), false);
        EXPECT_EQ(std::string(copy.body(), copy.size()), "body" + std::to_string(i));
        EXPECT_EQ(copy.header().code(), 200u);
        // A response without a date is kept with the time it arrived.
        auto date = HttpDate::parse(copy.header().get("date"));
        ASSERT_TRUE(date.has_value()) << offers[0].data;
        EXPECT_LE(std::abs(*date - static_cast<int64_t>(now)), 5);
    }
    EXPECT_EQ(results.back().outcome(), "file body6");

    // A second GET of a copy with a lifetime is served from the cache.
    size_t requests = server.requests.size();
    Result again;
    cached.context->download(Url(origin + "/r6"), &again, 0);
    ASSERT_TRUE(cached.wait(again));
    EXPECT_EQ(again.outcome(), "file body6");
    EXPECT_EQ(server.requests.size(), requests);
}

#define REQUIRE_TLS_FILES()                                                                                            \
    ASSERT_TRUE(TlsFiles::instance().error.empty()) << TlsFiles::instance().error

// Over HTTPS only a server verified for its host name is worth a copy.
TEST(Cache, HttpsResponsesNeedAFullyVerifiedServer)
{
    REQUIRE_TLS_FILES();
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer dns("127.45.5.1", zone({{"localhost", {"127.0.0.1"}}}));
    auto const& files = TlsFiles::instance();
    Quillmere::OpenSSL::SslContext tls(files.server.certificate.c_str(), files.server.key.c_str());
    MemoryCache cache;
    Client cached("127.45.5.1", &cache);
    cache.loop = &cached.loop;
    ASSERT_EQ(cached.context->context().set_CAfile(files.ca.c_str()), 1);
    HttpServer server(&cached.loop, {});
    server.tls = &tls;
    server.route = [](std::string const&) { return Response{response(200, "secret", {"ETag: \"s\""})}; };
    std::string port = ":" + std::to_string(server.port());
    Result named, address;
    cached.context->download(Url("https://localhost" + port + "/a"), &named, 0);
    cached.context->download(Url("https://127.0.0.1" + port + "/a"), &address, 0);
    ASSERT_TRUE(cached.wait({&named, &address}));
    EXPECT_EQ(named.outcome(), "file secret");
    EXPECT_EQ(address.outcome(), "file secret") << "the download goes on; only the copy is refused";
    ASSERT_EQ(cache.offers.size(), 1u);
    EXPECT_EQ(cache.offers[0].key, Cache::key(Url("https://localhost" + port + "/a")));
}

} // namespace
