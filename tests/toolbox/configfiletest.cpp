#include "toolbox/configfile.h"

#include "support/tempfile.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>

using Quillmere::Toolbox::ConfigFile;

namespace {

using Glimmerant::Testing::TempFile;

using Map = std::map<std::string, std::string>;

TEST(ConfigFile, ReadsKeysAndValues)
{
    struct Case {
        char const* content;
        Map expected;
    };
    Case const cases[] = {
        {"www-port: 8080\n", {{"www-port", "8080"}}},
        {"www-port=8080\n", {{"www-port", "8080"}}},
        {"  www-port   =   8080   \n", {{"www-port", "8080"}}},
        {"\twww-port\t:\t8080\t\n", {{"www-port", "8080"}}},
        {"www-port: 8080\r\nwww-ip: ::1\r\n", {{"www-port", "8080"}, {"www-ip", "::1"}}},
        // Everything after the first separator is the value.
        {"rabbitmq-address: amqp://guest:guest@host:5672/vhost\n", {{"rabbitmq-address", "amqp://guest:guest@host:5672/vhost"}}},
        {"download-useragent = Mail bot = 1.0 # not a comment\n", {{"download-useragent", "Mail bot = 1.0 # not a comment"}}},
        {"www-port:\n", {{"www-port", ""}}},
        {"=value\n", {{"", "value"}}},
        {"# comment\n;comment: too\n\n   \n\t\na: 1\n", {{"a", "1"}}},
        {"a: 1\na: 2\n", {{"a", "2"}}},
        // A comment mark after blanks makes no comment, but the line may
        // still be a key and value.
        {"  #key: value\n", {{"#key", "value"}}},
        {"last: line without newline", {{"last", "line without newline"}}},
        {"", {}},
    };
    for (auto const& c : cases) {
        TempFile file(c.content);
        ConfigFile config;
        EXPECT_TRUE(config.parse(file.path())) << c.content;
        EXPECT_EQ(config.error(), "");
        EXPECT_EQ(config.values(), c.expected) << c.content;
    }
}

TEST(ConfigFile, BadLinesNameTheirNumber)
{
    struct Case {
        char const* content;
        int line;
    };
    Case const cases[] = {
        {"# comment\n\na: 1\nkey value\n", 4},
        {"  # an indented comment\n", 1},
        {"two words: value\n", 1},
        {"a: 1\r\nb: 2\r\n\r\nc\r\n", 4},
        {"a: carriage\rreturn\n", 1},
    };
    for (auto const& c : cases) {
        TempFile file(c.content);
        ConfigFile config;
        EXPECT_FALSE(config.parse(file.path())) << c.content;
        EXPECT_EQ(config.error(), "Error on line " + std::to_string(c.line) + " in " + file.path());
        EXPECT_TRUE(config.values().empty());
    }
}

TEST(ConfigFile, AFailedParseKeepsEarlierValues)
{
    TempFile good("a: 1\n");
    TempFile bad("b: 2\nbroken\n");
    ConfigFile config(good.path());
    ASSERT_EQ(config.error(), "");

    EXPECT_FALSE(config.parse(bad.path()));
    EXPECT_EQ(config.error(), "Error on line 2 in " + bad.path());
    EXPECT_EQ(config.values(), (Map{{"a", "1"}}));

    std::string missing = good.path() + "-missing";
    EXPECT_FALSE(config.parse(missing));
    EXPECT_EQ(config.error(), "File " + missing + " could not be opened");
    EXPECT_EQ(config.get("a"), "1");
    EXPECT_TRUE(config.exists("a"));
    EXPECT_EQ(config["b"], "");
    EXPECT_FALSE(config.exists("b"));
}

TEST(ConfigFile, ADirectoryCannotBeRead)
{
    char name[] = "/tmp/configfiletest-dir-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    ConfigFile config;
    EXPECT_FALSE(config.parse(name));
    EXPECT_EQ(config.error(), std::string("File ") + name + " could not be opened");
    rmdir(name);
}

TEST(ConfigFile, LongLinesAreFine)
{
    std::string value(1 << 20, 'x');
    TempFile file("key: " + value + "\n");
    ConfigFile config(file.path());
    EXPECT_EQ(config.error(), "");
    EXPECT_EQ(config.get("key"), value);
}

} // namespace
