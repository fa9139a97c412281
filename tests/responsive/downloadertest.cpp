// The production loader over the real download client: files served by a
// local HTTP server on 127.0.0.1 are loaded on the process's main loop and
// on the private loop of a blocking conversion, with their content types
// (sent, or detected from name and bytes), failures as empty results, the
// outstanding count, pictures measured, and the deny and allow lists of a
// private client.

#include "browse/context.h"
#include "browse/ipaddresses.h"
#include "dns/resolver.h"
#include "dnslib/ip.h"
#include "event/failure.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "json/value.h"
#include "localserver.h"
#include "resourceloop.h"
#include "responsive/defaultresources.h"
#include "responsive/dimension.h"
#include "responsive/downloader.h"
#include "responsive/image.h"
#include "responsive/jsonimage.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/element.h"
#include "responsive/errors.h"
#include "responsive/generator.h"
#include "responsive/restrictions.h"
#include "responsive/wrappedresources.h"
#include "support.h"
#include "support/httpserver.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using Quillmere::Browse::IpAddresses;
using Quillmere::JSON::Value;
using Quillmere::Responsive::DefaultResources;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::Dimension;
using Quillmere::Responsive::Image;
using Quillmere::Responsive::JsonImage;
using Quillmere::Responsive::Resource;
using Quillmere::Responsive::Resources;
using Quillmere::Responsive::Restrictions;
using Quillmere::Responsive::WrappedResources;
using ResponsiveTest::json;
using ResponsiveTest::LocalServer;
using ResponsiveTest::MainLoopClient;
using ResponsiveTest::runUntil;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

// What one load delivered.
struct Loaded {
    int calls = 0;
    bool present = false;
    std::string name, data, type;

    Resources::Callback callback()
    {
        return [this](std::shared_ptr<Resource const> const& resource) {
            ++calls;
            present = resource != nullptr;
            if (!resource) return;
            name = resource->name();
            data.assign(resource->data(), resource->size());
            type = resource->type();
        };
    }
};

IpAddresses list(std::string const& text)
{
    return IpAddresses(text.data(), text.size());
}

std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/responsive/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A server with a feed (whose items show two pictures), a picture and a
// text; the feed's addresses point at the server itself.
void serveDocumentFiles(LocalServer& server)
{
    std::string feed = fixture("news.rss");
    std::string const port = server.url("").substr(std::string("http://127.0.0.1:").size());
    for (size_t at; (at = feed.find("PORT")) != std::string::npos;) feed.replace(at, 4, port);
    server.serve("/news.rss", feed, "application/rss+xml");
    server.serve("/fish.png", ResponsiveTest::png(300, 200), "image/png");
    server.serve("/boat.png", ResponsiveTest::png(100, 50), "image/png");
    server.serve("/wide.png", ResponsiveTest::png(640, 480), "");
    server.serve("/notes.txt", "Plain notes.\n", "");
}

// What one document's loads gave: the generators, the text, the completions
// of the counting creator and its problems.
struct Build {
    // The elements live as long as the build, as a document's do.
    std::vector<std::shared_ptr<Quillmere::Responsive::Element const>> elements;
    std::vector<std::shared_ptr<Generator const>> generators;
    std::string text, textType;
    int completions = 0;
    std::vector<std::string> problems;
};

// Prepares a feed, two pictures (one missing) and loads a text through a
// counting creator over `resources`, as a document build does.
void prepare(Resources& resources, LocalServer& server, Build& build)
{
    auto* creator = new WrappedResources(&resources, [&build](Errors const& errors) {
        ++build.completions;
        build.problems = errors.messages;
    });
    for (std::string const& item : {R"({"type":"feed","url":")" + server.url("/news.rss") + R"("})",
                                   R"({"type":"image","src":")" + server.url("/wide.png") + R"("})",
                                   R"({"type":"image","src":")" + server.url("/gone.png") + R"("})"}) {
        build.elements.push_back(ResponsiveTest::block(item));
        build.generators.push_back(build.elements.back()->prepare(creator, 0));
    }
    creator->raw(server.url("/notes.txt").c_str(), [&build](std::shared_ptr<Resource const> const& resource) {
        if (!resource) throw std::runtime_error("no notes");
        build.text.assign(resource->data(), resource->size());
        build.textType = resource->type();
    });
    creator->run();
    // Everything loads from the loop: nothing is complete yet.
    EXPECT_EQ(build.completions, 0);
}

// What every build of these files must show.
void check(Build const& build, LocalServer& server)
{
    EXPECT_EQ(build.completions, 1);
    EXPECT_EQ(build.problems, std::vector<std::string>{"Image: Invalid image " + server.url("/gone.png")});
    EXPECT_EQ(build.text, "Plain notes.\n");
    EXPECT_EQ(build.textType, "text/plain");
    ASSERT_EQ(build.generators.size(), 3u);
    std::string const feed = ResponsiveTest::outerrow(*build.generators[0]);
    EXPECT_NE(feed.find("src=\"" + server.url("/fish.png") + "\""), std::string::npos) << feed;
    EXPECT_NE(feed.find("src=\"" + server.url("/boat.png") + "\""), std::string::npos) << feed;
    // The picture sent without a type was measured all the same (its type
    // detected from the bytes), and shown at the width of the document.
    std::string const wide = ResponsiveTest::outerrow(*build.generators[1]);
    EXPECT_NE(wide.find(R"(width="580")"), std::string::npos) << wide;
}

// Loads through a downloader, keeping each cause with its address.
struct Recorder : Resources {
    explicit Recorder(Quillmere::Responsive::Downloader& downloader) : downloader(downloader) {}
    void get(char const* url, Callback const& callback) override { downloader.get(url, callback, this); }
    void failed(std::string_view address, std::string_view cause) override
    {
        causes.emplace_back(std::string(address) + ": " + std::string(cause));
    }
    Quillmere::Responsive::Downloader& downloader;
    std::vector<std::string> causes;
};

} // namespace

TEST(Downloader, ContentTypes)
{
    struct Case {
        char const* label;
        std::string path, sent, body, type;
    };
    // The detected types are what file(1) says of these bytes, without its
    // charset; a sent type is kept even when the bytes say otherwise.
    Case const cases[] = {
        {"sent", "/a.png", "image/png", ResponsiveTest::png(2, 3), "image/png"},
        {"sent and wrong", "/b.png", "application/x-custom", ResponsiveTest::png(2, 3), "application/x-custom"},
        {"by the name", "/style.css", "", "p { }\n", "text/css"},
        {"by the name, case ignored", "/Page.HTML", "", "plain\n", "text/html"},
        {"by the bytes", "/document", "", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
        {"by the bytes, charset dropped", "/notes", "", "plain words\n", "text/plain"},
    };
    LocalServer server;
    for (Case const& test : cases) server.serve(test.path, test.body, test.sent);

    MainLoopClient client;
    std::vector<Loaded> loaded(std::size(cases));
    for (size_t index = 0; index < std::size(cases); ++index)
        client.downloader.get(server.url(cases[index].path).c_str(), loaded[index].callback());
    // Every download is in flight: none calls back from inside get().
    EXPECT_EQ(client.downloader.outstanding(), std::size(cases));
    for (Loaded const& load : loaded) EXPECT_EQ(load.calls, 0);

    ASSERT_TRUE(runUntil(client.loop, [&] { return client.downloader.outstanding() == 0; }));
    for (size_t index = 0; index < std::size(cases); ++index) {
        Case const& test = cases[index];
        EXPECT_EQ(loaded[index].calls, 1) << test.label;
        ASSERT_TRUE(loaded[index].present) << test.label;
        EXPECT_EQ(loaded[index].type, test.type) << test.label;
        EXPECT_EQ(loaded[index].data, test.body) << test.label;
        EXPECT_EQ(loaded[index].name, test.path.substr(1)) << test.label;
    }
}

TEST(Downloader, FailuresAreEmptyResults)
{
    LocalServer server;
    MainLoopClient client;

    // Addresses the client's parser refuses: answered before get()
    // returns, nothing counted.
    for (char const* address :
         {static_cast<char const*>(nullptr), "", "no address", "http://127.0.0.1:99999/", "http://[::1"}) {
        Loaded load;
        client.downloader.get(address, load.callback());
        EXPECT_EQ(load.calls, 1) << (address ? address : "null");
        EXPECT_FALSE(load.present);
        EXPECT_EQ(client.downloader.outstanding(), 0u);
    }

    // Downloads that fail: a status outside 2xx, nobody listening, a
    // scheme the client does not speak. Counted until they call back.
    std::vector<std::string> const failing = {
        server.url("/missing"),
        "http://127.0.0.1:" + std::to_string(ResponsiveTest::closedPort()) + "/x",
        "ftp://127.0.0.1/x",
    };
    server.serve("/error", "gone", "text/plain", 500);
    std::vector<Loaded> loaded(failing.size() + 1);
    for (size_t index = 0; index < failing.size(); ++index)
        client.downloader.get(failing[index].c_str(), loaded[index].callback());
    client.downloader.get(server.url("/error").c_str(), loaded.back().callback());
    EXPECT_EQ(client.downloader.outstanding(), loaded.size());
    ASSERT_TRUE(runUntil(client.loop, [&] { return client.downloader.outstanding() == 0; }));
    for (Loaded const& load : loaded) {
        EXPECT_EQ(load.calls, 1);
        EXPECT_FALSE(load.present);
    }
}

TEST(Downloader, CountLoweredBeforeCallback)
{
    LocalServer server;
    server.serve("/a", "a", "text/plain");
    MainLoopClient client;
    std::vector<size_t> seen;
    client.downloader.get(server.url("/a").c_str(), [&](std::shared_ptr<Resource const> const&) {
        seen.push_back(client.downloader.outstanding());
    });
    client.downloader.get(server.url("/a").c_str(), [&](std::shared_ptr<Resource const> const&) {
        seen.push_back(client.downloader.outstanding());
    });
    ASSERT_TRUE(runUntil(client.loop, [&] { return seen.size() == 2; }));
    // Each callback sees its own download finished.
    EXPECT_EQ(seen, (std::vector<size_t>{1, 0}));
}

TEST(Downloader, ThrowingCallbackIsContained)
{
    LocalServer server;
    server.serve("/a", "a", "text/plain");
    MainLoopClient client;
    std::vector<std::string> reported;
    auto const previous =
        Quillmere::Event::setFailureHook([&reported](char const* text) { reported.emplace_back(text); });
    client.downloader.get(server.url("/a").c_str(),
                          [](std::shared_ptr<Resource const> const&) { throw std::runtime_error("boom"); });
    bool const finished = runUntil(client.loop, [&] { return client.downloader.outstanding() == 0; });
    Quillmere::Event::setFailureHook(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("boom"), std::string::npos) << reported[0];
}

TEST(Downloader, AddressesAndPictures)
{
    LocalServer server;
    server.serve("/a%20b.png", ResponsiveTest::png(640, 480), "image/png");
    server.serve("/q?x=a+b", "query", "text/plain");
    MainLoopClient client;

    // raw() asks for the canonical form: the blank in the path as %20.
    Loaded blank;
    client.downloader.raw(server.url("/a b.png").c_str(), blank.callback());
    // A picture's size, through its "src"; one that cannot be loaded is 0
    // by 0.
    std::vector<Dimension> sizes;
    JsonImage picture(json(R"({"src":")" + server.url("/a b.png") + R"("})"));
    JsonImage missing(json(R"({"src":")" + server.url("/none.png") + R"("})"));
    client.downloader.dimension(Image(&picture), [&](Dimension const& size) { sizes.push_back(size); });
    client.downloader.dimension(Image(&missing), [&](Dimension const& size) { sizes.push_back(size); });

    ASSERT_TRUE(runUntil(client.loop, [&] { return client.downloader.outstanding() == 0; }));
    EXPECT_TRUE(blank.present);
    ASSERT_EQ(sizes.size(), 2u);
    // The two answers may come in either order.
    if (sizes[0].width == 0) std::swap(sizes[0], sizes[1]);
    EXPECT_EQ(sizes[0].width, 640u);
    EXPECT_EQ(sizes[0].height, 480u);
    EXPECT_EQ(sizes[1].width, 0u);
    EXPECT_EQ(sizes[1].height, 0u);
    auto requests = server.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"/a%20b.png", "/a%20b.png", "/none.png"}));
}

// Why a load came to nothing reaches the resources the loads went through
// (as a request's own resources hear it in the service), while the block's
// problem text stays what it was: the download client's cause for a failed
// download, the parser's for an address it refuses, "not a picture" for a
// picture that arrived but cannot be measured, linked or embedded (with the
// type it came as where that is no picture's, which is never measured). An
// unspecified address written into the document is refused as the deny
// list refuses, with empty lists.
TEST(Downloader, TellsWhyALoadFailed)
{
    LocalServer server;
    server.serve("/fish.png", ResponsiveTest::png(30, 20), "image/png");
    server.serve("/words.png", "these are words, not pixels", "image/png");
    server.serve("/octets.png", ResponsiveTest::png(30, 20), "application/octet-stream");
    MainLoopClient client;
    client.context.blacklist().add(list("127.0.0.2"));
    Recorder recorder(client.downloader);

    std::string const port = server.url("").substr(std::string("http://127.0.0.1:").size());
    std::string const refused = "http://127.0.0.1:" + std::to_string(ResponsiveTest::closedPort()) + "/x.png";
    std::string const denied = "http://127.0.0.2:" + port + "/fish.png";
    std::string const unspecified = "http://[::]:" + port + "/fish.png";
    struct Case {
        std::string src;
        unsigned flags;
        std::string cause; // empty: loaded
    };
    std::vector<Case> const cases = {
        {server.url("/fish.png"), 0, ""},
        {server.url("/fish.png"), OutputFlags::embed, ""},
        {refused, 0, "connection refused"},
        {server.url("/missing.png"), 0, "HTTP status 404"},
        {denied, 0, "IP blacklisted"},
        {unspecified, 0, "IP blacklisted"},
        {unspecified, OutputFlags::embed, "IP blacklisted"},
        {server.url("/words.png"), 0, "not a picture"},
        {server.url("/words.png"), OutputFlags::embed, "not a picture"},
        {server.url("/octets.png"), 0, "not a picture (served as application/octet-stream)"},
        {"no address", 0, "Invalid URL no address"},
    };
    Build build;
    auto* creator = new WrappedResources(&recorder, [&build](Errors const& errors) {
        ++build.completions;
        build.problems = errors.messages;
    });
    std::vector<std::string> problems, causes;
    for (Case const& test : cases) {
        std::string const item = R"({"type":"image","src":)" + std::string(Value(test.src).json()) + "}";
        build.elements.push_back(ResponsiveTest::block(item));
        build.generators.push_back(build.elements.back()->prepare(creator, test.flags));
        if (test.cause.empty()) continue;
        bool const embedded = (test.flags & OutputFlags::embed) != 0;
        problems.push_back((embedded && test.cause != "not a picture" ? "Image: Unable to retrieve image "
                                                                       : "Image: Invalid image ") +
                           test.src);
        causes.push_back(test.src + ": " + test.cause);
    }
    creator->run();
    ASSERT_TRUE(runUntil(client.loop, [&] { return build.completions > 0; }));
    // The loads answer in any order.
    std::sort(problems.begin(), problems.end());
    std::sort(causes.begin(), causes.end());
    std::sort(build.problems.begin(), build.problems.end());
    std::sort(recorder.causes.begin(), recorder.causes.end());
    EXPECT_EQ(build.problems, problems);
    EXPECT_EQ(recorder.causes, causes);
}

// The cause of a connect that failed says what happened, whatever text the
// download client gives its own callers: a server that drops the SYN (its
// backlog is full) lets the time-out pass while connecting; a connect the
// system refuses at once (an IPv6 address from a client bound to an IPv4
// one) gives the system's reason.
TEST(Downloader, TellsWhyAConnectFailed)
{
    TestSupport::FullListener full;
    auto& loop = *Quillmere::Event::MainLoop::instance();
    Quillmere::Dns::Resolver resolver(&loop, false);
    Quillmere::Browse::Context context(&loop, DNS::Ip("127.0.0.1"), resolver, nullptr);
    context.timeout(0.5);
    Quillmere::Responsive::Downloader downloader(&context);
    Recorder recorder(downloader);
    std::string const dropped = "http://127.0.0.1:" + std::to_string(full.port()) + "/x.png";
    std::string const other = "http://[::1]:" + std::to_string(ResponsiveTest::closedPort()) + "/x.png";
    std::vector<Loaded> loaded(2);
    recorder.get(dropped.c_str(), loaded[0].callback());
    recorder.get(other.c_str(), loaded[1].callback());
    ASSERT_TRUE(runUntil(loop, [&] { return loaded[0].calls + loaded[1].calls == 2; }));
    std::sort(recorder.causes.begin(), recorder.causes.end());
    EXPECT_EQ(recorder.causes, (std::vector<std::string>{
                                   dropped + ": connect time-out after 0.5 s",
                                   other + ": Connect failure: Address family not supported by protocol",
                               }));
}

// Cancelling the loads of one report ends them at once, each calling back
// empty and uncounted, with no cause told; the loads of others go on.
TEST(Downloader, CancelEndsTheLoadsOfOneReport)
{
    Testing::HttpServerThread server;
    server.hold("/held/");
    server.serve("/held/fish.png", ResponsiveTest::png(30, 20), "image/png");
    MainLoopClient client;
    Recorder mine(client.downloader), other(client.downloader);
    Loaded first, second, third;
    mine.get(server.url("/held/1/fish.png").c_str(), first.callback());
    mine.get(server.url("/held/2/fish.png").c_str(), second.callback());
    other.get(server.url("/held/3/fish.png").c_str(), third.callback());
    {
        // The server counts on a thread of its own: the loop looks often.
        struct : Quillmere::Event::TimerHandler {
        } idle;
        Quillmere::Event::TimerWatcher tick(&idle, 0.01, 0.01);
        tick.start(client.loop.loop());
        ASSERT_TRUE(runUntil(client.loop, [&] { return server.held() >= 1; }));
    }
    EXPECT_EQ(client.downloader.outstanding(), 3u);

    client.downloader.cancel(&mine);
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.present);
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(second.present);
    EXPECT_TRUE(mine.causes.empty());
    EXPECT_EQ(third.calls, 0);
    EXPECT_EQ(client.downloader.outstanding(), 1u);
    // Nothing of the cancelled loads calls back later.
    client.downloader.cancel(&mine);
    client.downloader.cancel(nullptr);

    server.release();
    ASSERT_TRUE(runUntil(client.loop, [&] { return third.calls == 1; }));
    EXPECT_TRUE(third.present);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(client.downloader.outstanding(), 0u);
}

TEST(DefaultResources, RunDrivesThePrivateLoop)
{
    LocalServer server;
    server.serve("/first", "1", "text/plain");
    server.serve("/second", "2", "text/plain");
    DefaultResources resources{Restrictions()};

    // Nothing outstanding: returns at once.
    resources.run();

    // A load answers only while run() drives the loop; one started from a
    // callback keeps run() going until it has answered too.
    std::vector<std::string> answers;
    resources.get(server.url("/first").c_str(), [&](std::shared_ptr<Resource const> const& first) {
        answers.emplace_back(first ? first->data() : "none");
        resources.get(server.url("/second").c_str(), [&](std::shared_ptr<Resource const> const& second) {
            answers.emplace_back(second ? std::string(second->data(), second->size()) : "none");
        });
    });
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(resources.outstanding(), 1u);
    resources.run();
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(resources.outstanding(), 0u);
}

TEST(DefaultResources, DenyAndAllowLists)
{
    struct Case {
        char const* label;
        std::string deny, allow;
        bool loaded;
    };
    // The allow list only makes exceptions to the deny list: a deny list
    // alone must refuse, whatever an allow list of the same entries would
    // have let through.
    Case const cases[] = {
        {"no lists", "", "", true},
        {"denied", "127.0.0.0/8", "", false},
        {"denied, another address allowed", "127.0.0.0/8", "127.0.0.2", false},
        {"denied, then allowed", "127.0.0.0/8", "127.0.0.1", true},
        {"allowed only", "", "127.0.0.1", true},
        {"another network denied", "192.0.2.0/24", "", true},
    };
    LocalServer server;
    server.serve("/a", "a", "text/plain");
    for (Case const& test : cases) {
        DefaultResources resources{Restrictions(list(test.deny), list(test.allow))};
        Loaded load;
        resources.get(server.url("/a").c_str(), load.callback());
        resources.run();
        EXPECT_EQ(load.calls, 1) << test.label;
        EXPECT_EQ(load.present, test.loaded) << test.label;
    }

    // The lists of the service's own client carry over.
    MainLoopClient service;
    service.context.blacklist().add(list("127.0.0.1"));
    DefaultResources resources{Restrictions(service.context)};
    Loaded load;
    resources.get(server.url("/a").c_str(), load.callback());
    resources.run();
    EXPECT_EQ(load.calls, 1);
    EXPECT_FALSE(load.present);
}

TEST(DefaultResources, OutstandingLoadsEndWithTheObject)
{
    LocalServer server;
    server.serve("/a", "a", "text/plain");
    int calls = 0;
    bool present = true;
    int again = 0;
    {
        auto resources = std::make_unique<DefaultResources>(Restrictions());
        DefaultResources* self = resources.get();
        resources->get(server.url("/a").c_str(), [&, self](std::shared_ptr<Resource const> const& resource) {
            ++calls;
            present = resource != nullptr;
            // Asked while the object goes: fails at once.
            self->get(server.url("/a").c_str(), [&](std::shared_ptr<Resource const> const& more) {
                again += more ? 100 : 1;
            });
        });
        // run() is never called: the download is cancelled with the object.
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(present);
    EXPECT_EQ(again, 1);
}

TEST(DocumentLoads, OnTheMainLoop)
{
    LocalServer server;
    serveDocumentFiles(server);
    MainLoopClient client;
    Build build;
    prepare(client.downloader, server, build);
    ASSERT_TRUE(runUntil(client.loop, [&] { return build.completions > 0; }));
    check(build, server);
    EXPECT_EQ(client.downloader.outstanding(), 0u);
}

TEST(DocumentLoads, OnAPrivateLoop)
{
    LocalServer server;
    serveDocumentFiles(server);
    DefaultResources resources{Restrictions()};
    Build build;
    prepare(resources, server, build);
    resources.run();
    check(build, server);
}
