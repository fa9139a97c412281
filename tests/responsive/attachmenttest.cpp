// Attachments: the two kinds read from the document, raw bytes decoded from
// base64, content types given or left to detection, file names and
// addresses personalised per recipient, downloads that fail (with and
// without lenient output), the problem texts (addresses without user
// information), and a document's attachments loaded from a local HTTP
// server on the main loop.

#include "json/value.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "localserver.h"
#include "resourceloop.h"
#include "responsive/attachment.h"
#include "responsive/attachments.h"
#include "responsive/errors.h"
#include "responsive/generator.h"
#include "responsive/onlineattachment.h"
#include "responsive/outputflags.h"
#include "responsive/rawattachment.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"
#include "responsive/wrappedresources.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Attachment;
using Quillmere::Responsive::Attachments;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::OnlineAttachment;
using Quillmere::Responsive::RawAttachment;
using Quillmere::Responsive::Version;
using Quillmere::Responsive::withoutUserInfo;
using Quillmere::Responsive::WrappedResources;
using Quillmere::Responsive::OutputFlags::lenient;
using ResponsiveTest::json;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;

namespace {

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("empty", Karvolin::VariantValue(""));
    return data;
}

// The kind of each attachment of a list: "raw" or "online".
std::vector<std::string> kinds(Attachments const& attachments)
{
    std::vector<std::string> result;
    for (auto const& attachment : attachments.items)
        result.push_back(dynamic_cast<RawAttachment const*>(attachment.get()) != nullptr ? "raw" : "online");
    return result;
}

// The problem text of a call, or "none".
template <typename Call>
std::string problem(Call&& call)
{
    try {
        call();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "none";
}

} // namespace

TEST(Attachments, KindsFromTheDocument)
{
    // A string "data" makes a raw attachment whatever else the element
    // holds; else a string "url" an online one; anything else is dropped
    // and the others keep their order.
    Attachments const attachments(Version(28), json(R"([
        {"data":"QQ==","url":"http://x.example/ignored"},
        {"data":5,"url":"http://x.example/a"},
        {"name":"neither"},
        "a string", ["an", "array"], 7, null,
        {"url":"http://x.example/b","data":null},
        {"data":""}])"));
    EXPECT_EQ(kinds(attachments), (std::vector<std::string>{"raw", "online", "online", "raw"}));

    // Only an array holds attachments.
    for (char const* other : {R"({"data":"QQ=="})", "null", R"("x")", "3"})
        EXPECT_TRUE(Attachments(Version(28), json(other)).items.empty()) << other;
}

TEST(Attachments, RawContentAndType)
{
    struct Case {
        char const* label;
        std::string item;
        std::string name, data, type;
        bool typed;
    };
    // "Hello World" in base64 is SGVsbG8gV29ybGQ= (RFC 4648 alphabet).
    Case const cases[] = {
        {"one line", R"({"data":"SGVsbG8gV29ybGQ=","name":"a.txt","type":"text/plain"})", "a.txt", "Hello World",
         "text/plain", true},
        {"broken into lines", R"({"data":"SGVsbG8g\r\nV29y\nbGQ=","name":"a.txt","type":"text/plain"})", "a.txt",
         "Hello World", "text/plain", true},
        {"without padding", R"({"data":"SGVsbG8","type":"text/plain"})", "", "Hello", "text/plain", true},
        {"no type: detected", R"({"data":"SGVsbG8="})", "", "Hello", "", false},
        {"null type: detected", R"({"data":"SGVsbG8=","type":null})", "", "Hello", "", false},
        {"empty type: detected", R"({"data":"SGVsbG8=","type":""})", "", "Hello", "", false},
        {"number as type", R"({"data":"SGVsbG8=","type":5})", "", "Hello", "5", true},
        {"name not a string", R"({"data":"SGVsbG8=","name":["x"],"type":"a/b"})", "", "Hello", "a/b", true},
        {"empty data", R"({"data":"","name":"e","type":"a/b"})", "e", "", "a/b", true},
    };
    for (Case const& test : cases) {
        auto const attachment = Attachment::create(Version(28), json(test.item));
        ASSERT_NE(attachment, nullptr) << test.label;
        TestResources resources;
        auto const generator = attachment->prepare(&resources, 0);
        ASSERT_NE(generator, nullptr) << test.label;
        EXPECT_TRUE(resources.requested.empty()) << test.label;
        TestMIME mime;
        generator->prepare(mime);
        ASSERT_EQ(mime.attachments.size(), 1u) << test.label;
        TestMIME::Part const& part = mime.attachments[0];
        EXPECT_EQ(part.name, test.name) << test.label;
        EXPECT_EQ(part.data, test.data) << test.label;
        EXPECT_EQ(part.type, test.type) << test.label;
        EXPECT_EQ(part.typed, test.typed) << test.label;
        // The message refers to a copy it keeps itself.
        EXPECT_TRUE(part.kept) << test.label;
    }
}

TEST(Attachments, PersonalisedNamesAndAddresses)
{
    Karvolin::Data const data = recipient();
    Attachments const read(Version(28), json(R"([
        {"data":"QQ==","name":"{$name}.txt","type":"text/plain"},
        {"url":"http://x.example/{$name}.pdf","name":"for {$name}.pdf"}])"));
    ASSERT_TRUE(read.compile(false));
    Attachments const personal(read, &data);

    TestResources resources;
    resources.serve("http://x.example/Ann.pdf", "%PDF", "application/pdf");
    TestMIME mime;
    for (auto const* list : {&read, &personal}) {
        for (auto const& attachment : list->items) attachment->prepare(&resources, 0)->prepare(mime);
    }
    // The document's own attachments render as written; the copies for
    // the recipient personalise name and address.
    EXPECT_EQ(resources.requested,
              (std::vector<std::string>{"http://x.example/{$name}.pdf", "http://x.example/Ann.pdf"}));
    ASSERT_EQ(mime.attachments.size(), 3u);
    EXPECT_EQ(mime.attachments[0].name, "{$name}.txt");
    EXPECT_EQ(mime.attachments[1].name, "Ann.txt");
    EXPECT_EQ(mime.attachments[2].name, "for Ann.pdf");
    EXPECT_EQ(mime.attachments[2].data, "%PDF");
    EXPECT_EQ(mime.attachments[2].type, "application/pdf");
    // The copies share what was read, bytes included.
    EXPECT_EQ(&dynamic_cast<RawAttachment const&>(*read.items[0]).content(),
              &dynamic_cast<RawAttachment const&>(*personal.items[0]).content());
}

TEST(Attachments, TemplatesThatFail)
{
    Karvolin::Data const data = recipient();
    // A name that does not compile: compile() tells or throws, and the
    // file is left out with a problem when the part is added.
    for (char const* item : {R"({"data":"QQ==","name":"{if}"})", R"({"url":"http://x.example/a","name":"{if}"})"}) {
        auto const attachment = Attachment::create(Version(28), json(item));
        EXPECT_FALSE(attachment->compile(true)) << item;
        EXPECT_EQ(problem([&] { attachment->compile(false); }).rfind("Personalization: ", 0), 0u) << item;
        auto const personal = attachment->personalize(&data);
        TestResources resources;
        resources.serve("http://x.example/a", "a");
        auto const generator = personal->prepare(&resources, 0);
        TestMIME mime;
        EXPECT_EQ(problem([&] { generator->prepare(mime); }).rfind("Personalization: ", 0), 0u) << item;
        EXPECT_TRUE(mime.attachments.empty()) << item;
    }
    // An online attachment tries both templates when failures are
    // tolerated: a good name does not hide a bad address.
    auto const online = Attachment::create(Version(28), json(R"({"url":"http://x.example/{if}","name":"a"})"));
    EXPECT_FALSE(online->compile(true));
    EXPECT_EQ(problem([&] { online->compile(false); }).rfind("Personalization: ", 0), 0u);
}

TEST(Attachments, OnlineLoads)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* label;
        std::string url;
        unsigned flags;
        std::string prepared; // what prepare() throws
        std::string loaded;   // what the load's callback throws
        size_t parts;
    };
    Case const cases[] = {
        {"loaded", "http://x.example/f.pdf", 0, "none", "", 1},
        {"failed", "http://x.example/none.pdf", 0, "none",
         "Attachment: Unable to retrieve attachment http://x.example/none.pdf", 0},
        {"failed, lenient", "http://x.example/none.pdf", lenient, "none", "", 0},
        // The address of a problem never shows user information.
        {"failed, with a password", "https://user:secret@x.example/none.pdf", 0, "none",
         "Attachment: Unable to retrieve attachment https://x.example/none.pdf", 0},
        {"empty address", "{$empty}", 0, "Attachment: Attachment without url.", "", 0},
        {"empty address, lenient", "{$empty}", lenient, "Attachment: Attachment without url.", "", 0},
    };
    for (Case const& test : cases) {
        auto const attachment =
            Attachment::create(Version(28), json(R"({"name":"f.pdf","url":")" + test.url + "\"}"))->personalize(&data);
        TestResources resources;
        resources.serve("http://x.example/f.pdf", "%PDF-1.4", "");
        std::shared_ptr<Quillmere::Responsive::Generator const> generator;
        EXPECT_EQ(problem([&] { generator = attachment->prepare(&resources, test.flags); }), test.prepared)
            << test.label;
        EXPECT_EQ(resources.problems, test.loaded.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{test.loaded})
            << test.label;
        TestMIME mime;
        if (generator) generator->prepare(mime);
        ASSERT_EQ(mime.attachments.size(), test.parts) << test.label;
        if (test.parts == 0) continue;
        EXPECT_EQ(mime.attachments[0].data, "%PDF-1.4");
        // The file came without a type: the message detects one.
        EXPECT_FALSE(mime.attachments[0].typed);
    }

    // Without resources nothing can be loaded.
    auto const online = Attachment::create(Version(28), json(R"({"url":"http://x.example/f.pdf"})"));
    EXPECT_EQ(problem([&] { online->prepare(nullptr, 0); }),
              "Attachment: Unable to retrieve attachment http://x.example/f.pdf");
    EXPECT_EQ(problem([&] { online->prepare(nullptr, lenient); }), "none");
}

TEST(Attachments, FromALocalServer)
{
    ResponsiveTest::LocalServer server;
    server.serve("/report-Ann.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "application/pdf");
    server.serve("/notes.txt", "plain words\n", "");
    Karvolin::Data const data = recipient();
    Attachments const read(Version(28), json(R"([
        {"data":"SGVsbG8=","name":"hello.txt","type":"text/plain"},
        {"url":")" + server.url("/report-{$name}.pdf") + R"(","name":"report.pdf"},
        {"url":")" + server.url("/notes.txt") + R"(","name":"{$name}.txt"},
        {"url":")" + server.url("/gone.pdf") + R"("}])"));
    Attachments const personal(read, &data);

    ResponsiveTest::MainLoopClient client;
    int completions = 0;
    std::vector<std::string> problems;
    auto* creator = new WrappedResources(&client.downloader, [&](Errors const& errors) {
        ++completions;
        problems = errors.messages;
    });
    std::vector<std::shared_ptr<Quillmere::Responsive::Generator const>> generators;
    for (auto const& attachment : personal.items) generators.push_back(attachment->prepare(creator, 0));
    creator->run();
    ASSERT_TRUE(ResponsiveTest::runUntil(client.loop, [&] { return completions > 0; }));
    EXPECT_EQ(problems,
              std::vector<std::string>{"Attachment: Unable to retrieve attachment " + server.url("/gone.pdf")});

    TestMIME mime;
    for (auto const& generator : generators) generator->prepare(mime);
    ASSERT_EQ(mime.attachments.size(), 3u);
    EXPECT_EQ(mime.attachments[0].name, "hello.txt");
    EXPECT_EQ(mime.attachments[0].data, "Hello");
    EXPECT_EQ(mime.attachments[1].name, "report.pdf");
    EXPECT_EQ(mime.attachments[1].type, "application/pdf");
    EXPECT_EQ(mime.attachments[1].data, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    // Sent without a type, detected by the loader.
    EXPECT_EQ(mime.attachments[2].name, "Ann.txt");
    EXPECT_EQ(mime.attachments[2].type, "text/plain");
}

TEST(ProblemAddresses, WithoutUserInformation)
{
    struct Case {
        char const* address;
        char const* shown;
    };
    Case const cases[] = {
        {"https://user:secret@x.example/f.pdf", "https://x.example/f.pdf"},
        {"http://user@x.example", "http://x.example"},
        {"http://a@b@x.example:8080/p?q=1", "http://x.example:8080/p?q=1"},
        {"//user:pw@x.example/f", "//x.example/f"},
        {"user:pw@x.example/f", "x.example/f"},
        // An "@" past the authority is no user information.
        {"http://x.example/a@b.png", "http://x.example/a@b.png"},
        {"http://x.example?to=a@b", "http://x.example?to=a@b"},
        {"http://x.example#a@b", "http://x.example#a@b"},
        {"x.example/a//u@b", "x.example/a//u@b"},
        {"", ""},
        {"plain text", "plain text"},
    };
    for (Case const& test : cases) EXPECT_EQ(withoutUserInfo(test.address), test.shown) << test.address;
}

// A failed load is named by the address it loaded (the document's address
// in canonical form) without user information: however malformed its
// authority, nothing but the user information is taken from it.
TEST(ProblemAddresses, LoadsAreNamedAsWritten)
{
    struct Case {
        char const* written;
        char const* shown;
    };
    Case const cases[] = {
        {"http://x.example/a.png", "http://x.example/a.png"},
        {"http://[::1]:8080/x.png", "http://[::1]:8080/x.png"},
        {"https://user@[2001:db8::1]/a.png", "https://[2001:db8::1]/a.png"},
        // A bracket that never closes: its colons are no port.
        {"http://[::1/x.png", "http://[::1/x.png"},
        {"http://user:secret@[::1/x.png", "http://[::1/x.png"},
        {"http://[::1:8080/x.png", "http://[::1:8080/x.png"},
        {"http://[::1", "http://[::1"},
        {"http://[/x.png", "http://[/x.png"},
    };
    for (Case const& test : cases) {
        std::string const loaded = Quillmere::Responsive::Resources::canonical(test.written);
        EXPECT_EQ(withoutUserInfo(loaded), test.shown) << test.written;
    }
}
