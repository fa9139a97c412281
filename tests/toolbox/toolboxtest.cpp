/*
 * Checks key generation, random numbers, thread naming and whole-file reading against the real
 * system: live threads, a temporary file and the installed uuid library.
 */
#include "toolbox/filecontents.h"
#include "toolbox/random.h"
#include "toolbox/threadproperties.h"
#include "toolbox/uniquekey.h"
#include "toolbox/uuid.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace Quillmere::Toolbox;

namespace {

// Accepts lower case digits only, and also an empty text, so callers check the length separately.
bool isHex(std::string const& text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(UniqueKey, UuidTextWhenLibuuidIsInstalled)
{
    ASSERT_TRUE(Uuid::valid());
    UniqueKey key;
    ASSERT_EQ(key.size(), 36u);
    // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12.
    for (size_t i : {8, 13, 18, 23}) EXPECT_EQ(key[i], '-') << key;
    std::string digits = key;
    std::erase(digits, '-');
    EXPECT_TRUE(isHex(digits)) << key;
    EXPECT_NE(key, UniqueKey());
}

TEST(UniqueKey, RandomKeysAreHexWithoutDashes)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string key = UniqueKey::random();
        // Four draws of eight hex digits each.
        ASSERT_EQ(key.size(), 32u);
        EXPECT_TRUE(isHex(key)) << key;
        // Each draw is below 2^31: its most significant byte comes last and
        // its high digit is at most 7.
        for (size_t d = 6; d < 32; d += 8) EXPECT_LE(key[d], '7') << key;
        seen.insert(key);
    }
    // A set drops duplicates, so a repeated key would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, StaysInRange)
{
    for (int i = 0; i < 10000; ++i) {
        int value = Random::rand();
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 2147483647);
    }
}

TEST(ThreadProperties, NamesAThreadAndRefusesLongNames)
{
    // The sleep keeps the thread alive while it is named and its name is read back.
    std::thread thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    ThreadProperties properties(thread);
    EXPECT_TRUE(properties.setName("httpd"));
    char name[32] = {};
    pthread_getname_np(thread.native_handle(), name, sizeof name);
    EXPECT_STREQ(name, "httpd");
    // Sixteen characters need a 17th byte for the terminator, and Linux allows 16 in total; the
    // earlier name must survive the refusal.
    EXPECT_FALSE(properties.setName("sixteen-bytes-xx"));
    pthread_getname_np(thread.native_handle(), name, sizeof name);
    EXPECT_STREQ(name, "httpd");
    thread.join();
}

TEST(FileContents, WholeFileOrNothing)
{
    // A writable array, because mkstemp replaces the X's in place.
    char path[] = "/tmp/glimmerant-filecontents-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The explicit length carries the data past the embedded null: 17 characters plus the
    // literal's own terminator make 18.
    std::string data("line one\n\0binary\xff", 18);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    EXPECT_EQ(FileContents(path).str(), data);
    unlink(path);
    // A file that cannot be opened reads as empty rather than throwing.
    EXPECT_EQ(FileContents(path).str(), "");
    EXPECT_EQ(FileContents("/nonexistent/glimmerant/file").size(), 0u);
}

} // namespace
