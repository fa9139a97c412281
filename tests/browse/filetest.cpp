// Downloaded files: names and types from the response header and the URL
// (hostile names made harmless), reading a stored response back, and the
// blocking downloads, which read the system's resolver files and so run in
// a forked child with a private mount namespace and files of the test's
// own; their server runs on a thread of that child.

#include "downloads.h"
#include "support/privileges.h"

#include "browse/blockingfile.h"
#include "browse/downloaderror.h"
#include "browse/file.h"
#include "browse/header.h"
#include "browse/ipaddresses.h"
#include "browse/postdata.h"
#include "browse/url.h"
#include "support/isolation.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Quillmere::Browse::BlockingFile;
using Quillmere::Browse::File;
using Quillmere::Browse::Header;
using Quillmere::Browse::IpAddresses;
using Quillmere::Browse::PostData;
using Quillmere::Browse::Url;
using namespace Testing;

namespace {

std::unique_ptr<File::Members> members(std::string const& url, std::vector<std::string> const& headers,
                                       std::string const& body = "")
{
    std::string text = response(200, "", headers);
    Header header(text.data(), text.size(), false, true);
    auto made = std::make_unique<File::Members>(Url(url), header);
    made->append(body.data(), body.size());
    return made;
}

TEST(File, NamesAndTypes)
{
    struct Case {
        char const* url;
        std::vector<std::string> headers;
        char const* name;
        char const* type;
    };
    std::vector<Case> const cases = {
        {"http://h/dir/file.pdf", {}, "file.pdf", ""},
        {"http://h/dir/file.pdf?x=1&y=/z", {}, "file.pdf", ""},
        {"http://h/dir/", {}, "", ""},
        {"http://h", {}, "", ""},
        {"http://h/a.bin",
         {"Content-Disposition: attachment; filename=\"report.pdf\"", "Content-Type: application/pdf; name=other.pdf"},
         "report.pdf", "application/pdf"},
        {"http://h/a.bin", {"Content-Type: image/png; name=\"logo.png\""}, "logo.png", "image/png"},
        {"http://h/a.bin", {"Content-Disposition: inline"}, "a.bin", ""},
        // RFC 2231 names come decoded.
        {"http://h/a.bin",
         {"Content-Disposition: attachment; filename*=UTF-8''na%C3%AFve.txt"},
         "na\xC3\xAFve.txt",
         ""},
        // Unreadable values are ignored; the download still has its file.
        {"http://h/a.bin", {"Content-Type: text/html/x"}, "a.bin", ""},
        {"http://h/a.bin", {"Content-Type: multipart/mixed"}, "a.bin", ""},
        {"http://h/a.bin", {"Content-Type: text/html; charset=utf-8"}, "a.bin", "text/html"},
        // A name from the server never carries a directory or controls.
        {"http://h/a.bin", {"Content-Disposition: attachment; filename=\"../../etc/passwd\""}, "passwd", ""},
        {"http://h/a.bin", {"Content-Disposition: attachment; filename=\"C:\\\\temp\\\\x.exe\""}, "x.exe", ""},
        {"http://h/a.bin", {"Content-Disposition: attachment; filename=\"a%0Db.txt\""}, "a%0Db.txt", ""},
        {"http://h/a.bin", {"Content-Disposition: attachment; filename*=UTF-8''a%0D%0Ab.txt"}, "ab.txt", ""},
        // Nothing left: the URL names the file.
        {"http://h/a.bin", {"Content-Disposition: attachment; filename=\"..\""}, "a.bin", ""},
        // The URL's own last segment obeys the same rules: a dot segment
        // names nothing, a "\" ends a directory part.
        {"http://h/dir/..", {}, "", ""},
        {"http://h/dir/.", {}, "", ""},
        {"http://h/..?x=1", {}, "", ""},
        {"http://h/dir/..\\..", {}, "", ""},
        {"http://h/dir/a\\b.txt", {}, "b.txt", ""},
        {"http://h/dir/...", {}, "...", ""},
        {"http://h/..", {"Content-Disposition: attachment; filename=\".\""}, "", ""},
    };
    for (auto const& c : cases) {
        auto made = members(c.url, c.headers, "data");
        EXPECT_EQ(made->name(), c.name) << c.url << " " << (c.headers.empty() ? "" : c.headers[0]);
        EXPECT_EQ(made->type(), c.type) << c.url << " " << (c.headers.empty() ? "" : c.headers[0]);
        EXPECT_EQ(std::string(made->body(), made->size()), "data");
    }
}

TEST(File, ContentTypeForParts)
{
    // The bare media type, and what a part takes over: the type with the
    // served charset when that is a charset name, nothing else the server
    // put there.
    std::string const forty(40, 'a');
    struct Case {
        std::string field;
        char const* type;
        std::string part;
    };
    std::vector<Case> const cases = {
        {"", "", ""},
        {"Content-Type: text/plain", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset=iso-8859-1", "text/plain", "text/plain; charset=iso-8859-1"},
        {"Content-Type: Text/HTML; Charset=\"UTF-8\"; format=flowed", "Text/HTML", "Text/HTML; charset=UTF-8"},
        {"Content-Type: text/plain; name=a.txt; charset=utf-8", "text/plain", "text/plain; charset=utf-8"},
        {"Content-Type: application/json;charset=windows-1252", "application/json",
         "application/json; charset=windows-1252"},
        {"Content-Type: text/plain; charset*=us-ascii'en'iso-8859-15", "text/plain", "text/plain; charset=iso-8859-15"},
        {"Content-Type: text/plain; charset=" + forty, "text/plain", "text/plain; charset=" + forty},
        // What is no charset name is dropped; the type stays.
        {"Content-Type: text/plain; charset=" + forty + "a", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset=\"\"", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset=\"utf 8\"", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset=\"utf-8; name=evil.exe\"", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset=\"utf-8\rX-Injected: yes\"", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset*=utf-8''utf-8%0D%0AX-Injected:%20yes", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset*=utf-8''utf-8%00x", "text/plain", "text/plain"},
        {"Content-Type: text/plain; charset*=utf-8''%C3%BCtf-8", "text/plain", "text/plain"},
        // A value that does not parse types nothing.
        {"Content-Type: text/html/x; charset=utf-8", "", ""},
    };
    for (auto const& c : cases) {
        auto made = members("http://h/a.bin", c.field.empty() ? std::vector<std::string>{} : std::vector{c.field});
        EXPECT_EQ(made->type(), c.type) << c.field;
        EXPECT_EQ(made->contentType(), c.part) << c.field;
    }
    EXPECT_EQ(File().contentType(), "");
}

TEST(File, TheResponseTextAndItsCopies)
{
    std::string text = response(200, "", {"Content-Type: text/plain"});
    auto made = members("http://h/x.txt", {"Content-Type: text/plain"}, "abc");
    // The header text whole, then the body.
    EXPECT_EQ(made->data(), text + "abc");
    EXPECT_EQ(made->headerSize(), text.size());
    EXPECT_EQ(made->header().get("content-type"), "text/plain");

    // Read back from the stored text.
    File::Members copy(Url("http://h/x.txt"), made->data().data(), made->data().size(), true);
    EXPECT_EQ(std::string(copy.body(), copy.size()), "abc");
    EXPECT_TRUE(copy.header().secure());
    EXPECT_EQ(copy.name(), "x.txt");
    EXPECT_THROW(File::Members(Url("http://h/"), "HTTP/1.1 200 OK\r\nbroken", 24, false), std::runtime_error);

    File empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(std::string(empty.body()), "");
}

template <typename Body>
std::string attempt(Body const& body)
{
    try {
        return body();
    } catch (Quillmere::Browse::DownloadError const& e) {
        return std::string("exception ") + e.what() + " (" + e.cause() + ")";
    } catch (std::exception const& e) {
        return std::string("exception ") + e.what();
    }
}

TEST(BlockingFile, DownloadsOnAPrivateLoop)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    // No name server answers; the hosts file names the server (nothing
    // listens on its IPv6 address: that attempt fails over).
    uint16_t closed = freePort();
    auto result = resolving({"127.45.6.1", "", "127.0.0.1 files.test\n::1 files.test\n"}, [closed] {
        HttpServerThread server([](std::string const& request) {
            std::string target = targetOf(request);
            if (target == "/missing") return Response{response(404, "no")};
            size_t body = request.find("\r\n\r\n");
            return Response{response(200, request.substr(0, request.find(' ')) + " " + request.substr(body + 4),
                                     {"Content-Type: text/plain"})};
        });
        std::string origin = "http://files.test:" + std::to_string(server.port());
        std::ostringstream out;
        out << attempt([&] {
            File file(Url(origin + "/get.txt"));
            return std::string(file.body(), file.size()) + " " + file.name() + " " + file.type();
        }) << "\n";
        out << attempt([&] {
            File file(Url(origin + "/form"), PostData("text/plain", std::string("hello")));
            return std::string(file.body(), file.size());
        }) << "\n";
        out << attempt([&] { return std::string(BlockingFile(Url(origin + "/missing")).body()); }) << "\n";
        out << attempt([&] {
            return std::string(BlockingFile(Url("http://127.0.0.1:" + std::to_string(closed) + "/")).body());
        }) << "\n";
        // The same lists as the service's client.
        std::string deny = "127.0.0.0/8,::1";
        BlockingFile::policy(IpAddresses(deny.data(), deny.size()), IpAddresses());
        out << attempt([&] { return std::string(File(Url(origin + "/get.txt")).body()); }) << "\n";
        BlockingFile::policy(IpAddresses(deny.data(), deny.size()), IpAddresses("127.0.0.1", 9));
        out << attempt([&] { return std::string(File(Url(origin + "/get.txt")).body()); }) << "\n";
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "GET  get.txt text/plain\n"
                             "POST hello\n"
                             "exception download failed (HTTP status 404)\n"
                             "exception Connect failure (connection refused)\n"
                             "exception IP blacklisted (IP blacklisted)\n"
                             "GET \n");
}

} // namespace
