// Files sent from a served folder on a connection's own thread: entity
// tags (the MD5 of "hello\n" is the well-known b1946ac9...), modification
// dates (RFC 7231's example date set on the file), content types,
// conditional answers, refusal of paths that lead out of the folder by
// ".." or by a symbolic link, read errors, and the connection's return to
// the loop afterwards.

#include "peers.h"
#include "recorder.h"

#include "event/failure.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace HttpdTest;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
namespace fs = std::filesystem;

namespace {

// Polls every 10 ms, up to a thousand times, so a condition that never holds costs about ten
// seconds before the last check decides. The condition runs repeatedly on the calling thread and
// must bear being called again.
bool eventually(std::function<bool()> const& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Sun, 06 Nov 1994 08:49:37 GMT (RFC 7231 section 7.1.1.1).
constexpr time_t exampleTime = 784111777;

// The stream is a temporary, so it is flushed and closed when the statement ends; the file is
// complete before the caller goes on to set its date or serve it.
void write(fs::path const& path, std::string const& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

// Sets access and modification time alike, with no fraction of a second, so that the date in
// last-modified stands for exactly the file's time. Given a link, it would change the link itself
// and not the file it leads to.
void touch(fs::path const& path, time_t time)
{
    timespec times[2] = {{time, 0}, {time, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

// Bytes that libmagic cannot name ("file --mime-type" says
// application/octet-stream).
std::string const binary("\x00\xff\xfe\x01\x80\x81zz\x00\x00\x13", 11);

// A temporary folder with a served root and a folder beside it:
//   root/hello.txt     "hello\n", modified at exampleTime
//   root/index.HTML    a page
//   root/data.bin      bytes of no known type
//   root/sub/          a folder
//   root/inside        link to hello.txt
//   root/escape        link to ../outside/secret.txt
//   root/escdir        link to ../outside
//   outside/secret.txt
class Folder {
public:
    Folder()
    {
        // mkdtemp writes the final name over the X characters in place, so it needs a string it
        // may change, and base can only be taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "glimmerant-files-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base = pattern;
        root = base / "root";
        fs::create_directories(root / "sub");
        fs::create_directories(base / "outside");
        write(root / "hello.txt", "hello\n");
        // This has to follow the write, which sets the modification time to the present.
        touch(root / "hello.txt", exampleTime);
        write(root / "index.HTML", "<p>hi</p>\n");
        write(root / "data.bin", binary);
        write(base / "outside" / "secret.txt", "secret\n");
        // A relative link target is resolved from the folder that holds the link, here root:
        // "hello.txt" stays inside, while "../outside" leads to the folder beside it under base.
        fs::create_symlink("hello.txt", root / "inside");
        fs::create_symlink("../outside/secret.txt", root / "escape");
        fs::create_symlink("../outside", root / "escdir");
    }
    ~Folder()
    {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // destructor. It removes links themselves and does not follow them.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // Holds both the served root and the outside folder, so removing it clears everything the
    // constructor made.
    fs::path base;
    fs::path root;
};

// Serves GET and HEAD from `root` with filethread, answering 503 when the
// thread cannot start.
class Files : public Recorder {
public:
    explicit Files(std::string root) : _root(std::move(root))
    {
        // The lambda keeps a pointer to this object, so a Files must stay where it was built while
        // a server uses it. The tests declare it before Served, which is therefore destroyed
        // first.
        fetch = [this](Connection* connection, Header const& header) { return send(connection, header); };
    }
    Collector* onHead(Connection* connection, Header const& header) override { return send(connection, header); }

private:
    // Both the fetch hook and onHead end here, so GET and HEAD share one path. The resource is cut
    // to its path first, leaving any query out of the file name. It returns no collector.
    Collector* send(Connection* connection, Header const& header)
    {
        Features features(header);
        std::string path(header.resource().path());
        // A false result means no thread took over the request, so the answer has to be written
        // here; after a true result the thread owns the answer and nothing more may be written.
        if (!connection->filethread(features, _root, path)) connection->response(features, 503);
        return nullptr;
    }

    std::string _root;
};

// Uses a new connection for each request. Every header line passed in must bring its own line end,
// because the blank line that closes the head is added directly after them.
Response get(uint16_t port, std::string const& path, std::string const& lines = "")
{
    Client client(port);
    client.send("GET " + path + " HTTP/1.1\r\n" + lines + "\r\n");
    return client.response();
}

TEST(FileSending, FilesWithTagsDatesAndTypes)
{
    Folder folder;
    Files files(folder.root.string());
    Served served(&files);
    struct Case {
        char const* path;
        char const* type;
        // A std::string and not a char pointer, since the body of data.bin contains zero bytes:
        // its 11 bytes would otherwise be cut at the first one, and the expected content-length is
        // taken from this size.
        std::string body;
    };
    std::vector<Case> cases = {
        {"/hello.txt", "text/plain", "hello\n"},
        {"/index.HTML", "text/html", "<p>hi</p>\n"},
        {"/data.bin", "application/octet-stream", binary},
        // A link inside the folder is followed.
        {"/inside", "text/plain", "hello\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        Response response = get(served.port, c.path);
        EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers["content-type"], c.type);
        EXPECT_EQ(response.headers["content-length"], std::to_string(c.body.size()));
        EXPECT_EQ(response.headers["cache-control"], "no-cache");
        EXPECT_EQ(response.headers["connection"], "keep-alive");
        // The value is the time of the answer and differs between runs, so only its presence is
        // checked.
        EXPECT_FALSE(response.headers["date"].empty());
    }
    Response hello = get(served.port, "/hello.txt");
    // The double quotes belong to the header value and are part of the tag.
    EXPECT_EQ(hello.headers["etag"], "\"b1946ac92492d2347c6235b4d2611184\"");
    EXPECT_EQ(hello.headers["last-modified"], "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(FileSending, ConditionalRequests)
{
    Folder folder;
    Files files(folder.root.string());
    Served served(&files);
    std::string const tag = "\"b1946ac92492d2347c6235b4d2611184\"";
    struct Case {
        char const* name;
        std::string lines;
        int status;
    };
    // A 304 needs both a matching tag and a date not before the file's. With the file at 08:49:37,
    // a request dated 08:49:37 or a day later gets 304, one dated 08:49:36 gets 200, and either
    // condition alone gets 200.
    std::vector<Case> cases = {
        {"tag and the same date", "If-None-Match: " + tag + "\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
         304},
        {"any tag and a later date", "If-None-Match: *\r\nIf-Modified-Since: Mon, 07 Nov 1994 08:49:37 GMT\r\n", 304},
        {"tag among others",
         "If-None-Match: \"x\", " + tag + "\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 304},
        {"tag and an older date", "If-None-Match: " + tag + "\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n",
         200},
        {"tag without a date", "If-None-Match: " + tag + "\r\n", 200},
        {"other tag", "If-None-Match: \"b1946ac9\"\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200},
        {"date without a tag", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Response response = get(served.port, "/hello.txt", c.lines);
        EXPECT_EQ(response.status, c.status);
        // The tag and the date are expected in both kinds of answer, not just in the one with a
        // body.
        EXPECT_EQ(response.headers["etag"], tag);
        EXPECT_EQ(response.headers["last-modified"], "Sun, 06 Nov 1994 08:49:37 GMT");
        if (c.status == 304) {
            EXPECT_EQ(response.headers["content-length"], "0");
            // count tells a missing line from an empty one, which indexing by name would not.
            EXPECT_EQ(response.headers.count("content-type"), 0u);
            EXPECT_EQ(response.body, "");
        } else {
            EXPECT_EQ(response.body, "hello\n");
        }
    }
}

TEST(FileSending, FailuresAndRefusals)
{
    Folder folder;
    Files files(folder.root.string());
    Served served(&files);
    struct Case {
        char const* path;
        int status;
        char const* body;
    };
    // Two kinds of refusal: 404 where the path stays inside the folder but names no regular file,
    // and 403 where it leads out. The bodies are compared whole, so the texts are part of what is
    // fixed here.
    std::vector<Case> cases = {
        {"/sub", 404, "not a real file"},
        {"/", 404, "not a real file"},
        {"/missing.txt", 404, "No such file or directory"},
        // An absolute-looking path stays inside the folder.
        {"/etc/hostname", 404, "No such file or directory"},
        // Leading out: by "..", even where it would come back, or by links.
        {"/../outside/secret.txt", 403, "path outside the served folder"},
        {"/sub/../hello.txt", 403, "path outside the served folder"},
        {"/..", 403, "path outside the served folder"},
        {"/escape", 403, "path outside the served folder"},
        {"/escdir/secret.txt", 403, "path outside the served folder"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case needs its own client because the server closes the connection after such an
        // answer, as the last two checks require.
        Client client(served.port);
        client.send(std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
        Response response = client.response();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_TRUE(client.closed());
    }
}

TEST(FileSending, ContentLengthIsWhatWasRead)
{
    // sysfs files claim 4096 bytes and hold fewer.
    fs::path const file = "/sys/devices/system/cpu/online";
    std::ifstream stream(file);
    if (!stream) GTEST_SKIP() << "no " << file;
    std::string contents((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // The file's own folder becomes the served root, so the request names just the last part of
    // the path.
    Files files(file.parent_path().string());
    Served served(&files);
    Response response = get(served.port, "/online");
    EXPECT_EQ(response.status, 200);
    // Compared with the bytes read above and not with the size the file system reports, which
    // would promise the client more than it gets.
    EXPECT_EQ(response.headers["content-length"], std::to_string(contents.size()));
    EXPECT_EQ(response.body, contents);
}

TEST(FileSending, ReadErrorsFailTheRequest)
{
    // The loopback device has no speed: reading the attribute fails with
    // EINVAL.
    fs::path const file = "/sys/class/net/lo/speed";
    std::ifstream stream(file);
    std::string text;
    // The test needs a file that opens but fails on reading. A missing file, or one whose first
    // line can be read, gives no such case and skips the test.
    if (!stream || std::getline(stream, text)) GTEST_SKIP() << file << " reads without error here";
    Files files(file.parent_path().string());
    Served served(&files);
    Response response = get(served.port, "/speed");
    // A 500 can only reach the client if no 200 status line was sent before the read failed;
    // sending the head ahead of the first read would break this.
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "Invalid argument");
}

TEST(FileSending, HeadSendsNoBody)
{
    Folder folder;
    Files files(folder.root.string());
    Served served(&files);
    Client client(served.port);
    // The connection is closed after the answer, so everything up to its end can be taken as raw
    // text and any stray body byte would show after the blank line.
    client.send("HEAD /hello.txt HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string raw = client.rest();
    EXPECT_NE(raw.find("content-length: 6\r\n"), std::string::npos);
    EXPECT_NE(raw.find("etag: \"b1946ac92492d2347c6235b4d2611184\"\r\n"), std::string::npos);
    // Shorter text would make size() - 4 wrap around to a huge offset, so the test stops here
    // first.
    ASSERT_GE(raw.size(), 4u);
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
}

TEST(FileSending, TheLoopReadsTheNextRequestAfterTheThread)
{
    Folder folder;
    Files files(folder.root.string());
    Served served(&files);
    Client client(served.port);
    // One after the other, then two sent at once: the second waits in the
    // buffer while the thread works on the first.
    client.send("GET /hello.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.response().body, "hello\n");
    client.send("GET /index.HTML HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.response().body, "<p>hi</p>\n");
    client.send("GET /hello.txt HTTP/1.1\r\n\r\nGET /data.bin HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.response().body, "hello\n");
    Response last = client.response();
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, binary);
    EXPECT_TRUE(client.closed());
    // Starts at -1 so that the zero waited for below can only come from the server.
    int64_t count = -1;
    // The client can see the end of the connection before the server has dropped its own record of
    // it, hence the polling.
    EXPECT_TRUE(eventually([&] {
        served.call([&] { count = served.server->connections(); });
        return count == 0;
    }));
}

TEST(ConnectionThread, OneThreadAtATimeNamedHttpd)
{
    Folder folder;
    Recorder recorder;
    std::mutex gate;
    // Locked before the server exists, so the work started by the handler blocks on the gate and
    // its thread is still busy when the second calls are made.
    std::unique_lock<std::mutex> hold(gate);
    // Both start as true, so the false expected later proves that the calls were made and refused.
    bool second = true;
    bool file = true;
    std::string name;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        Features features(header);
        // connection and features are copied because they are locals of a handler that returns
        // before the work is done; the gate and the name belong to the test and are taken by
        // reference.
        connection->thread([&, connection, features] {
            // Sixteen bytes is the Linux limit for a thread name, counting the closing zero.
            char buffer[16] = {0};
            pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
            // Held until the test has tried the second calls.
            std::lock_guard<std::mutex> wait(gate);
            name = buffer;
            connection->response(features, 200, "text/plain", "done", 4);
        });
        second = connection->thread([] {});
        file = connection->filethread(features, folder.root.string(), "/hello.txt");
        return nullptr;
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("fetch").empty(); }));
    // The recorded event does not by itself show that the handler has finished. An empty call
    // through the server lets the handler return first, so that both results are set before they
    // are read.
    served.call([] {});
    EXPECT_FALSE(second);
    EXPECT_FALSE(file);
    hold.unlock();
    EXPECT_EQ(client.response().body, "done");
    // The work sets the name while holding the gate, so taking the gate again orders this read
    // after that write.
    std::lock_guard<std::mutex> done(gate);
    EXPECT_EQ(name, "httpd");
}

TEST(ConnectionThread, WorkThatThrowsClosesTheConnection)
{
    std::vector<std::string> reported;
    std::mutex mutex;
    // The hook refers to locals of this test, so the previous one is kept and put back before they
    // go.
    auto previous = Quillmere::Event::setFailureHook([&](char const* text) {
        std::lock_guard<std::mutex> lock(mutex);
        reported.push_back(text);
    });
    Recorder recorder;
    recorder.fetch = [&](Connection* connection, Header const&) -> Collector* {
        connection->thread([] { throw std::logic_error("work failed"); });
        return nullptr;
    };
    {
        // The inner scope ends the server before the reports are read, which is why they are read
        // afterwards without the mutex.
        Served served(&recorder);
        Client client(served.port);
        client.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(client.closed());
        EXPECT_EQ(client.rest(), "");
    }
    Quillmere::Event::setFailureHook(previous);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "HTTP thread failed: work failed");
}

TEST(ConnectionThread, AServerThatGoesWaitsForItsThreads)
{
    // The work writes until the socket fails; the client never reads, so
    // only the server's end can stop it.
    Recorder recorder;
    // Both flags are written by the work's thread and read by the test's, so they are atomic.
    std::atomic<bool> working{false};
    std::atomic<bool> returned{false};
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        Features features(header);
        connection->thread([&, connection, features] {
            std::string const piece(1 << 20, 'x');
            connection->result(features, 200);
            // The blank line ends the head with no length given, so whatever follows counts as
            // body.
            connection->buffer("\r\n", 2);
            working = true;
            // A result shorter than the piece means that the socket failed, and that is the only
            // way out of this loop.
            while (connection->write(piece.data(), piece.size()) == piece.size()) {
            }
            returned = true;
            connection->close();
        });
        return nullptr;
    };
    // Held by pointer so that the test can destroy the server at a chosen moment, while the work
    // is still writing.
    auto served = std::make_unique<Served>(&recorder);
    Client client(served->port);
    client.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return working.load(); }));
    served.reset();
    // True only if the destructor waited for the work. Without that wait the thread could go on
    // using the recorder and the flags after the test had returned.
    EXPECT_TRUE(returned);
}

} // namespace
