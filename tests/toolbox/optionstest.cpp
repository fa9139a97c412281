/*
 * Feeds command lines, environment variables and configuration files to option sets and checks
 * what these report afterwards. State carries over between parses of one object: a later command
 * line or file replaces a value, further arguments are appended, and a success clears the error. A
 * failure leaves different things behind by source: a command line keeps the good options around
 * the bad one, while a configuration file applies nothing.
 */
#include "toolbox/options.h"

#include "support/tempfile.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using Quillmere::Toolbox::Options;

namespace {

// Both tables end in nullptr, since no count is passed with them. Two names share the prefix
// "www-", which the abbreviation cases rely on: "--www-p" fits one name, "--www" fits two.
char const* values[] = {"www-ip", "www-port", "rabbitmq-address", nullptr};
char const* flags[] = {"verbose", nullptr};

// Parses a command line given as a list; argv[0] is added in front.
bool parse(Options& options, std::vector<char const*> arguments)
{
    // The list is taken by value, so the insertion leaves the caller's copy alone; {"--www-port",
    // "80"} is parsed with a count of 3.
    arguments.insert(arguments.begin(), "program");
    return options.parse(static_cast<int>(arguments.size()), arguments.data());
}

using Glimmerant::Testing::TempFile;

TEST(Options, CommandLineForms)
{
    std::vector<std::vector<char const*>> const forms = {
        {"-www-port", "80"}, {"--www-port", "80"}, {"--www-port=80"}, {"-www-port=80"}, {"--www-p", "80"}, {"-www-po=80"},
    };
    for (auto const& form : forms) {
        // A fresh object for each form, so that a value left by the previous form cannot satisfy
        // the checks.
        Options options(values, flags);
        EXPECT_TRUE(parse(options, form)) << form[0];
        EXPECT_EQ(options.error(), "");
        EXPECT_EQ(options.get("www-port"), "80") << form[0];
        EXPECT_TRUE(options.contains("www-port"));
        EXPECT_FALSE(options.contains("www-ip"));
    }
}

TEST(Options, CommandLineErrors)
{
    struct Case {
        std::vector<char const*> arguments;
        char const* error;
    };
    // An ambiguous prefix ("--www") and a value given to a flag ("--verbose=yes") get the same
    // message as an unknown name.
    Case const cases[] = {
        {{"--www-port"}, "Value missing for option"},
        {{"--www", "80"}, "Unrecognized option"},
        {{"--nope"}, "Unrecognized option"},
        {{"-x"}, "Unrecognized option"},
        {{"--verbose=yes"}, "Unrecognized option"},
    };
    for (auto const& c : cases) {
        Options options(values, flags);
        EXPECT_FALSE(parse(options, c.arguments)) << c.arguments[0];
        EXPECT_EQ(options.error(), c.error) << c.arguments[0];
    }

    // Both errors are met; the last one is kept; what lies between applies.
    Options options(values, flags);
    // The final "--www-port" has nothing after it to take as its value, which gives the second
    // error.
    EXPECT_FALSE(parse(options, {"--nope", "--www-ip", "10.0.0.1", "--verbose", "--www-port"}));
    EXPECT_EQ(options.error(), "Value missing for option");
    EXPECT_EQ(options.get("www-ip"), "10.0.0.1");
    EXPECT_TRUE(options.contains("verbose"));

    // A later successful parse clears the error.
    EXPECT_TRUE(parse(options, {"--www-ip", "10.0.0.2"}));
    EXPECT_EQ(options.error(), "");
    EXPECT_EQ(options.get("www-ip"), "10.0.0.2");
}

TEST(Options, ArgumentsAreCollected)
{
    std::vector<char const*> argv = {"program", "first", "--www-ip", "1.2.3.4", "second", "--", "--www-port"};
    auto copy = argv;
    Options options(values);
    EXPECT_TRUE(options.parse(static_cast<int>(argv.size()), argv.data()));
    // Compares the pointers, not the texts, so even reordering the caller's array would fail here.
    EXPECT_EQ(argv, copy);
    EXPECT_EQ(options.get("www-ip"), "1.2.3.4");
    ASSERT_EQ(options.argc(), 3u);
    EXPECT_EQ(options.arg(0), "first");
    EXPECT_EQ(options.arg(1), "second");
    EXPECT_EQ(options.arg(2), "--www-port");
    // An index past the end yields an empty text.
    EXPECT_EQ(options.arg(5), "");

    // Without permutation the first non-option argument ends the options.
    Options strict(values);
    strict.permute(false);
    EXPECT_TRUE(strict.parse(static_cast<int>(argv.size()), argv.data()));
    EXPECT_FALSE(strict.contains("www-ip"));
    ASSERT_EQ(strict.argc(), 6u);
    EXPECT_EQ(strict.arg(1), "--www-ip");

    // A second parse appends again.
    EXPECT_TRUE(strict.parse(3, std::vector<char const*>{"program", "x", "y"}.data()));
    // Six from the first parse plus "x" and "y"; the program name is skipped each time.
    EXPECT_EQ(strict.argc(), 8u);
}

TEST(Options, GetWithAndWithoutDefault)
{
    Options options(values);
    EXPECT_EQ(options.get("www-port"), "");
    EXPECT_EQ(options.get("www-port", "8080"), "8080");
    EXPECT_EQ(options.get("unknown"), "");
    // Equal addresses: lookups of unknown names return a reference to one shared empty string, not
    // a temporary.
    EXPECT_EQ(&options.get("unknown"), &options.get("other"));
    EXPECT_EQ(options.get("unknown", std::string("d")), "d");
    EXPECT_TRUE(parse(options, {"--www-port="}));
    // Given, though empty: the default no longer applies.
    EXPECT_TRUE(options.contains("www-port"));
    EXPECT_EQ(options.get(std::string("www-port"), "8080"), "");
    EXPECT_THROW(options.get(static_cast<char const*>(nullptr)), std::logic_error);
}

// The environment belongs to the whole process, so the variables are removed before and after each
// test; one inherited from the shell or left by a neighbour would change the results.
class OptionsEnvironment : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (char const* name : {"TEST_WWW_IP", "TEST_WWW_PORT", "TEST_RABBITMQ_ADDRESS", "TEST_VERBOSE"}) unsetenv(name);
    }
};

TEST_F(OptionsEnvironment, VariablesUnderAPrefix)
{
    setenv("TEST_RABBITMQ_ADDRESS", "amqp://host/", 1);
    setenv("TEST_WWW_PORT", "", 1);
    Options options(values, flags);
    // The prefix is given in lower case; "www-port" is looked up as TEST_WWW_PORT, upper case with
    // underscores for dashes. Set but empty still counts as given.
    EXPECT_TRUE(options.parseEnv("test"));
    EXPECT_EQ(options.get("rabbitmq-address"), "amqp://host/");
    EXPECT_TRUE(options.contains("www-port"));
    EXPECT_EQ(options.get("www-port", "8080"), "");
    EXPECT_FALSE(options.contains("www-ip"));
    EXPECT_EQ(options.get("www-ip", "0.0.0.0"), "0.0.0.0");
}

TEST_F(OptionsEnvironment, FlagsStayOffForZeroAndFalse)
{
    struct Case {
        char const* text;
        bool on;
    };
    // Just the exact texts "0" and "false" keep the flag off; the comparison is case-sensitive,
    // and an empty value turns it on.
    Case const cases[] = {{"0", false}, {"false", false}, {"no", true}, {"1", true}, {"", true}, {"FALSE", true}};
    for (auto const& c : cases) {
        setenv("TEST_VERBOSE", c.text, 1);
        Options options(values, flags);
        options.parseEnv("test");
        EXPECT_EQ(options.contains("verbose"), c.on) << c.text;
    }
}

TEST(Options, ConfigurationFile)
{
    TempFile file("www-ip: 127.0.0.1\nverbose: 1\n");
    Options options(values, flags);
    // Set first on the command line, so that the file parsed next is seen to replace "::1".
    EXPECT_TRUE(parse(options, {"--www-ip", "::1"}));
    EXPECT_TRUE(options.parse(file.path()));
    EXPECT_EQ(options.get("www-ip"), "127.0.0.1");
    EXPECT_TRUE(options.contains("verbose"));
    EXPECT_FALSE(options.contains("www-port"));

    TempFile off("verbose: false\n");
    Options quiet(values, flags);
    EXPECT_TRUE(quiet.parse(off.path().c_str()));
    EXPECT_FALSE(quiet.contains("verbose"));
}

TEST(Options, AConfigurationFileWithAnUnsupportedKeyChangesNothing)
{
    // The valid "www-ip" stands before the bad key, so its absence afterwards shows that entries
    // are not applied one by one as they are read.
    TempFile file("www-ip: 127.0.0.1\nnope: 1\nwww-port: 81\n");
    Options options(values);
    EXPECT_FALSE(options.parse(file.path()));
    EXPECT_EQ(options.error(), "Unsupported option nope in " + file.path());
    EXPECT_FALSE(options.contains("www-ip"));
    EXPECT_EQ(options.get("www-ip"), "");

    // The second line has no colon; the error counts lines from 1.
    TempFile broken("www-ip: 127.0.0.1\nbroken\n");
    EXPECT_FALSE(options.parse(broken.path()));
    EXPECT_EQ(options.error(), "Error on line 2 in " + broken.path());
    EXPECT_FALSE(options.contains("www-ip"));

    EXPECT_FALSE(options.parse(file.path() + ".missing"));
    EXPECT_EQ(options.error(), "File " + file.path() + ".missing could not be opened");
}

} // namespace
