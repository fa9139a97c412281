// Hostile input to what the download client reads of a response for files
// and the cache: cache-control values, HTTP dates, and stored responses
// with their naming fields (content-type and content-disposition), derived
// from valid texts by the mutator. The only outcomes allowed are values that
// keep the readers' promises, or the header parser's own
// std::runtime_error for a stored text that is no response; the sanitizers
// catch everything else.

#include "support/mutator.h"

#include "browse/cachecontrol.h"
#include "browse/file.h"
#include "browse/httpdate.h"
#include "browse/url.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::Browse::CacheControl;
using Quillmere::Browse::File;
using Quillmere::Browse::HttpDate;
using Quillmere::Browse::Url;

namespace {

constexpr int rounds = 3000;

TEST(CacheRobustness, CacheControlValues)
{
    Mutator mutator({"max-age=60", "s-maxage=30, max-age=120", "private, no-store", "no-cache=\"set-cookie\"",
                     "public, max-age=31536000, immutable"},
                    17, Mutator::Tables{{"max-age=", "s-maxage=", ",", " ", "\"", "=", "9999999999999999999"}});
    for (int round = 0; round < rounds; ++round) {
        std::string value = mutator.next();
        CacheControl control{std::string_view(value)};
        for (int64_t seconds : {control.maxAge(), control.sMaxAge(), control.age()}) {
            EXPECT_GE(seconds, -1) << value;
            EXPECT_LE(seconds, CacheControl::maxSeconds) << value;
        }
    }
}

TEST(CacheRobustness, Dates)
{
    Mutator mutator({"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                     "1994-11-06 08:49:37.25"},
                    23, Mutator::Tables{{"%", ".", "-", ":", " ", "GMT", "99999"}});
    for (int round = 0; round < rounds; ++round) {
        std::string value = mutator.next();
        auto seconds = HttpDate::parse(value);
        // A date that reads reads the same again, and as `read` gives it.
        if (seconds) EXPECT_EQ(HttpDate::read(value, -7), *seconds) << value;
        else EXPECT_EQ(HttpDate::read(value, -7), -7) << value;
    }
}

TEST(CacheRobustness, StoredResponses)
{
    Mutator mutator(
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8; name=\"a.html\"\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.0 203 X\r\nContent-Disposition: attachment; filename*=UTF-8''na%C3%AFve.txt\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Disposition: inline; filename=\"../x\"\r\nContent-Type: multipart/mixed; "
         "boundary=b\r\n\r\n--b--"},
        29,
        Mutator::Tables{{"\r\n", ":", ";", "=", "\"", "filename=", "name=", "*=", "'", "%", "/", "\\", "\0"}});
    Url url("http://h/dir/default.bin?q=1");
    for (int round = 0; round < rounds; ++round) {
        std::string text = mutator.next();
        try {
            File::Members members(url, text.data(), text.size(), false);
            EXPECT_LE(members.headerSize(), text.size());
            EXPECT_EQ(members.data(), text);
            EXPECT_EQ(members.size(), text.size() - members.headerSize());
            // Names never carry a directory or control characters.
            for (char c : members.name()) {
                auto byte = static_cast<unsigned char>(c);
                EXPECT_TRUE(byte >= 0x20 && byte != 0x7f && c != '/' && c != '\\') << text;
            }
        } catch (std::runtime_error const&) {
            // no response
        }
    }
}

} // namespace
