#include "magic/mimetype.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using Quillmere::Magic::Cookie;
using Quillmere::Magic::LibMagic;
using Quillmere::Magic::MimeType;

namespace {

// MIME type and encoding: what every caller of the detector asks for.
constexpr int mimeFlags = 1040;

// The first bytes of a PNG: signature and a 1x1 IHDR chunk.
unsigned char const png[] = {
    0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
    0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xde,
};

// A 1x1 GIF89a.
unsigned char const gif[] = {
    'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
    0x01, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0, 0x3b,
};

// The gzip header of an empty member (RFC 1952).
unsigned char const gzip[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

char const* text(unsigned char const* bytes) { return reinterpret_cast<char const*>(bytes); }

// A file of its own in the temporary folder, removed afterwards.
class TemporaryFile {
public:
    TemporaryFile(void const* data, size_t size)
    {
        char const* folder = std::getenv("TMPDIR");
        _path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/glimmerant-magic-XXXXXX";
        _fd = mkstemp(_path.data());
        if (_fd < 0) throw std::runtime_error("mkstemp failed");
        if (write(_fd, data, size) != static_cast<ssize_t>(size)) throw std::runtime_error("write failed");
        lseek(_fd, 0, SEEK_SET);
    }
    ~TemporaryFile()
    {
        close(_fd);
        unlink(_path.c_str());
    }
    char const* path() const { return _path.c_str(); }
    int fd() const { return _fd; }

private:
    std::string _path;
    int _fd = -1;
};

TEST(Cookie, AnswersWithTypeAndCharset)
{
    Cookie cookie(mimeFlags);
    ASSERT_TRUE(cookie.valid()) << "libmagic must be installed for these tests";
    EXPECT_FALSE(cookie.loaded()) << "a cookie never queried loads no database";

    char const* answer = cookie.buffer(png, sizeof png);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "image/png; charset=binary");
    EXPECT_TRUE(cookie.loaded());

    char const plain[] = "hello world\n";
    answer = cookie.buffer(plain, sizeof plain - 1);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "text/plain; charset=us-ascii");
}

TEST(Cookie, FilesAndDescriptors)
{
    Cookie cookie(mimeFlags);
    TemporaryFile file(gif, sizeof gif);

    char const* answer = cookie.file(file.path());
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "image/gif; charset=binary");

    answer = cookie.descriptor(file.fd());
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "image/gif; charset=binary");

    EXPECT_EQ(cookie.file(nullptr), nullptr);
}

TEST(MimeType, ChoosesBetweenTableAndLibmagic)
{
    Cookie cookie(mimeFlags);
    char const json[] = "{\"name\": \"value\"}\n";
    char const plain[] = "just some words\n";

    struct Case {
        char const* name;
        void const* data;
        size_t size;
        char const* expected;
    } const cases[] = {
        // The extension table wins over the bytes, whatever their case.
        {"x.css", png, sizeof png, "text/css"},
        {"SCRIPT.JS", plain, sizeof plain - 1, "text/javascript"},
        {"app.min.js", png, sizeof png, "text/javascript"},
        {".html", png, sizeof png, "text/html"},
        {"Page.HtMl", plain, sizeof plain - 1, "text/html"},
        // Only the tail from the last dot counts: these go to libmagic.
        {"archive.js.gz", gzip, sizeof gzip, "application/gzip"},
        {"docs.old/readme", plain, sizeof plain - 1, "text/plain"},
        {"README", png, sizeof png, "image/png"},
        {"style.css.png", png, sizeof png, "image/png"},
        // libmagic's charset parameter is cut off.
        {"data", json, sizeof json - 1, "application/json"},
        {nullptr, gif, sizeof gif, "image/gif"},
    };
    for (auto const& c : cases) {
        MimeType type(cookie, c.name, c.data, c.size);
        EXPECT_EQ(type.type(), c.expected) << (c.name ? c.name : "(null)");
    }

    EXPECT_EQ(MimeType(cookie, text(png), sizeof png).type(), "image/png");
    EXPECT_EQ(MimeType(cookie, json, sizeof json - 1).type(), "application/json");
    // A buffer named like a stylesheet but given without its name is typed by its bytes.
    EXPECT_EQ(static_cast<std::string const&>(MimeType(cookie, text(gzip), sizeof gzip)), "application/gzip");
}

TEST(MimeType, FilesAndDescriptors)
{
    Cookie cookie(mimeFlags);
    TemporaryFile file(png, sizeof png);

    EXPECT_EQ(MimeType(cookie, file.path()).type(), "image/png");
    EXPECT_EQ(MimeType(cookie, file.fd()).type(), "image/png");
    // The table decides by name alone; the file does not have to exist.
    EXPECT_EQ(MimeType(cookie, "/nonexistent/folder/site.CSS").type(), "text/css");
    // libmagic answers a file it cannot open with an error text; that never
    // becomes the type.
    EXPECT_EQ(MimeType(cookie, "/nonexistent/folder/readme").type(), "application/octet-stream");
}

// Reaches the conversion of libmagic's answers directly, for answers that the
// installed database cannot be made to give.
class Assigned : public MimeType {
public:
    Assigned(Cookie& cookie, char const* text) : MimeType(cookie, "", 0)
    {
        assign(text);
    }
};

TEST(MimeType, CleansLibmagicAnswers)
{
    Cookie cookie(mimeFlags);
    struct Case {
        char const* answer;
        char const* expected;
    } const cases[] = {
        {"application/json; charset=us-ascii", "application/json"},
        {"text/plain ; charset=us-ascii", "text/plain"},
        {"text/plain \t;charset=us-ascii; x=y", "text/plain"},
        {"image/png", "image/png"},
        {"image/png ", "image/png "},
        {"image/svg+xml", "image/svg+xml"},
        {nullptr, "application/octet-stream"},
        // libmagic's error texts are no types.
        {"cannot open `/srv/www/secret' (No such file or directory)", "application/octet-stream"},
        {"cannot open `/srv/www/secret' (Permission denied); x=y", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"; charset=binary", "application/octet-stream"},
        {"text/", "application/octet-stream"},
        {"/plain", "application/octet-stream"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Assigned(cookie, c.answer).type(), c.expected) << (c.answer ? c.answer : "(null)");
    }
}

TEST(MimeType, WithoutLibmagic)
{
    static char const* missing[] = {"libglimmerant-no-magic.so.1", nullptr};
    LibMagic library(missing);
    ASSERT_FALSE(library.valid());

    Cookie cookie(mimeFlags, library);
    EXPECT_FALSE(cookie.valid());
    EXPECT_EQ(cookie.buffer(png, sizeof png), nullptr);
    EXPECT_EQ(cookie.descriptor(0), nullptr);
    EXPECT_EQ(cookie.file("/etc/hostname"), nullptr);
    EXPECT_FALSE(cookie.loaded());

    EXPECT_EQ(MimeType(cookie, "x.css", png, sizeof png).type(), "text/css");
    EXPECT_EQ(MimeType(cookie, "x.png", png, sizeof png).type(), "application/octet-stream");
    EXPECT_EQ(MimeType(cookie, text(png), sizeof png).type(), "application/octet-stream");
    EXPECT_EQ(MimeType(cookie, "index.html").type(), "text/html");
}

} // namespace
