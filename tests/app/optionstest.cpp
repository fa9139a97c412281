#include "app/options.h"

#include "support/tempfile.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Glimmerant::Testing::TempFile;

// Every test starts and ends without any of the service's variables, so that
// the runner's environment cannot leak in.
class ProgramOptions : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear()
    {
        for (char const* prefix : {"GLIMMERANT", "VARNOX"}) {
            for (char const** name = ::options; *name != nullptr; ++name) {
                unsetenv(variable(prefix, *name).c_str());
            }
        }
    }

    static std::string variable(char const* prefix, char const* name)
    {
        std::string result = std::string(prefix) + "_" + name;
        for (char& c : result) c = c == '-' ? '_' : static_cast<char>(toupper(c));
        return result;
    }

    // Builds the options from a command line given as a list.
    static std::unique_ptr<Options> make(std::vector<char const*> arguments)
    {
        arguments.insert(arguments.begin(), "glimmerant");
        return std::make_unique<Options>(static_cast<int>(arguments.size()), arguments.data());
    }

    // The text of the failure, or "no failure".
    static std::string failure(std::vector<char const*> const& arguments)
    {
        try {
            make(arguments);
            return "no failure";
        } catch (std::runtime_error const& error) {
            return error.what();
        }
    }
};

// The names of a null-terminated list.
std::vector<std::string> namesOf(char const* const* list)
{
    std::vector<std::string> names;
    for (char const* const* name = list; *name != nullptr; ++name) names.emplace_back(*name);
    return names;
}

// The option table as a static initialiser of this file sees it: the table
// must be whole before any code runs, whichever file's initialisers run
// first.
std::vector<std::string> const namesAtStart = namesOf(::options);

TEST_F(ProgramOptions, OptionTable)
{
    // The service's eleven in their order, then the document engine's
    // addresses, the options of the limits, memory-limit and
    // download-timeout.
    std::vector<std::string> const expected = {
        "rabbitmq-address", "rabbitmq-input", "rabbitmq-output", "rabbitmq-qos", "download-whitelist",
        "download-blacklist", "download-useragent", "download-proxy", "www-ip", "www-port", "config-file",
        "icons-address", "thumbnails-address", "request-timeout", "answer-limit", "memory-limit", "download-timeout"};
    EXPECT_EQ(namesOf(::options), expected);
    EXPECT_EQ(namesAtStart, expected);
}

// An option set built from the table reads the service's options and those
// of the limits, from the command line and from the environment.
TEST_F(ProgramOptions, AnOptionSetFromTheTable)
{
    struct Case {
        char const* name;
        char const* value;
        bool commandLine; // else the environment
    };
    Case const cases[] = {
        {"rabbitmq-qos", "25", true},
        {"rabbitmq-qos", "26", false},
        {"request-timeout", "90", true},
        {"request-timeout", "91", false},
        {"answer-limit", "8M", true},
        {"config-file", "/nonexistent/other.txt", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.commandLine ? " on the command line" : " in the environment"));
        clear();
        Quillmere::Toolbox::Options set(::options);
        std::string const flag = std::string("--") + c.name;
        std::vector<char const*> arguments = {"glimmerant"};
        if (c.commandLine) {
            arguments.insert(arguments.end(), {flag.c_str(), c.value});
        } else {
            setenv(variable("GLIMMERANT", c.name).c_str(), c.value, 1);
            EXPECT_TRUE(set.parseEnv("glimmerant"));
        }
        ASSERT_TRUE(set.parse(static_cast<int>(arguments.size()), arguments.data())) << set.error();
        EXPECT_TRUE(set.contains(c.name));
        EXPECT_EQ(set.get(c.name), c.value);
        EXPECT_EQ(set.get("www-port", "8080"), "8080");
    }

    // A name that is not in the table is no option of the set.
    Quillmere::Toolbox::Options set(::options);
    char const* unknown[] = {"glimmerant", "--request-timeouts", "5"};
    EXPECT_FALSE(set.parse(3, unknown));
    EXPECT_EQ(set.error(), "Unrecognized option");
}

TEST_F(ProgramOptions, PrecedenceOfTheFourSources)
{
    TempFile file("www-ip: 10.0.0.1\n");
    // Which sources give www-ip (beside the file), and the value that wins.
    struct Case {
        bool glimmerant;
        bool varnox;
        bool commandLine;
        char const* expected;
    };
    Case const cases[] = {
        {false, false, false, "10.0.0.1"}, {true, false, false, "10.0.0.2"}, {false, true, false, "10.0.0.3"},
        {true, true, false, "10.0.0.3"},   {true, true, true, "10.0.0.4"},   {false, false, true, "10.0.0.4"},
    };
    for (auto const& c : cases) {
        clear();
        if (c.glimmerant) setenv("GLIMMERANT_WWW_IP", "10.0.0.2", 1);
        if (c.varnox) setenv("VARNOX_WWW_IP", "10.0.0.3", 1);
        std::vector<char const*> arguments = {"--config-file", file.path().c_str()};
        if (c.commandLine) arguments.insert(arguments.end(), {"--www-ip", "10.0.0.4"});
        auto options = make(arguments);
        EXPECT_EQ(options->options().get("www-ip"), c.expected) << c.glimmerant << c.varnox << c.commandLine;
    }
}

TEST_F(ProgramOptions, EverySourceCanNameTheConfigurationFile)
{
    TempFile file("rabbitmq-input: from-file\nconfig-file: /nonexistent/other.txt\n");
    for (char const* variable : {"GLIMMERANT_CONFIG_FILE", "VARNOX_CONFIG_FILE", ""}) {
        clear();
        std::vector<char const*> arguments;
        if (*variable) setenv(variable, file.path().c_str(), 1);
        else arguments = {"-config-file", file.path().c_str()};
        auto options = make(arguments);
        EXPECT_EQ(options->options().get("rabbitmq-input"), "from-file") << variable;
    }
}

TEST_F(ProgramOptions, DefaultsAndEmptyValues)
{
    TempFile file("rabbitmq-address: amqp://guest:guest@127.0.0.1/\n");
    auto options = make({"--config-file", file.path().c_str(), "stray", "arguments"});
    EXPECT_EQ(options->qos(), 100);
    EXPECT_EQ(options->port(), 8080);
    EXPECT_EQ(options->options().get("www-ip", "0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(options->options().get("rabbitmq-output"), "");
    EXPECT_EQ(options->options().argc(), 2u);

    // Given empty, a value overrides the default: port 0 lets the system pick.
    TempFile empty("www-port:\n");
    EXPECT_EQ(make({"--config-file", empty.path().c_str()})->port(), 0);
    setenv("GLIMMERANT_RABBITMQ_QOS", "", 1);
    EXPECT_EQ(make({"--config-file", empty.path().c_str()})->qos(), 0);
}

TEST_F(ProgramOptions, NumbersAreCheckedNotCut)
{
    TempFile file("");
    struct Case {
        char const* option;
        char const* value;
        char const* failure;
    };
    Case const cases[] = {
        {"--rabbitmq-qos", "65535", "no failure"},
        {"--rabbitmq-qos", "0", "no failure"},
        {"--rabbitmq-qos", "lots", "no failure"},
        {"--rabbitmq-qos", "65537", "Option rabbitmq-qos must be a count from 0 to 65535, not 65537"},
        {"--rabbitmq-qos", "-1", "Option rabbitmq-qos must be a count from 0 to 65535, not -1"},
        {"--rabbitmq-qos", "4294967297", "Option rabbitmq-qos must be a count from 0 to 65535, not 4294967297"},
        {"--rabbitmq-qos", "99999999999999999999", "Option rabbitmq-qos must be a count from 0 to 65535, not 99999999999999999999"},
        {"--www-port", "70000", "Option www-port must be a port from 0 to 65535, not 70000"},
        {"--www-port", "-80", "Option www-port must be a port from 0 to 65535, not -80"},
        {"--www-port", "65535", "no failure"},
    };
    for (auto const& c : cases) EXPECT_EQ(failure({"--config-file", file.path().c_str(), c.option, c.value}), c.failure);

    EXPECT_EQ(make({"--config-file", file.path().c_str(), "--rabbitmq-qos", "65535"})->qos(), 65535);
    EXPECT_EQ(make({"--config-file", file.path().c_str(), "--rabbitmq-qos", "lots"})->qos(), 0);
    EXPECT_EQ(make({"--config-file", file.path().c_str(), "--www-port", " 443"})->port(), 443);
}

// The limits of requests: seconds and sizes are read whole, never cut, and
// refused outside their range with the option's name.
TEST_F(ProgramOptions, LimitsOfRequests)
{
    TempFile file("");
    auto const defaults = make({"--config-file", file.path().c_str()});
    EXPECT_EQ(defaults->limits().seconds, 60u);
    EXPECT_EQ(defaults->limits().answer, uint64_t(100) << 20);
    EXPECT_EQ(defaults->memoryLimit(), uint64_t(1) << 30);
    EXPECT_EQ(defaults->downloadTimeout(), 10u);

    struct Case {
        char const* option;
        char const* value;
        uint64_t read; // 0: refused
    };
    Case const cases[] = {
        {"--request-timeout", "1", 1},
        {"--request-timeout", "86400", 86400},
        {"--request-timeout", "0", 0},
        {"--request-timeout", "86401", 0},
        {"--request-timeout", "30s", 0},
        {"--request-timeout", "-5", 0},
        {"--answer-limit", "4096", 4096},
        {"--answer-limit", "64K", 64 << 10},
        {"--answer-limit", "120m", 120 << 20},
        {"--answer-limit", "2G", uint64_t(2) << 30},
        {"--answer-limit", "1024G", uint64_t(1) << 40},
        {"--answer-limit", "1025G", 0},
        {"--answer-limit", "0", 0},
        {"--answer-limit", "12MB", 0},
        {"--answer-limit", "M", 0},
        {"--answer-limit", "18446744073709551617", 0},
        {"--memory-limit", "512M", 512 << 20},
        {"--memory-limit", " 1G", 0},
        {"--download-timeout", "1", 1},
        {"--download-timeout", "86400", 86400},
        {"--download-timeout", "0", 0},
        {"--download-timeout", "10s", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        std::string const text = failure({"--config-file", file.path().c_str(), c.option, c.value});
        if (c.read == 0) {
            std::string const name = std::string(c.option).substr(2);
            EXPECT_EQ(text.rfind("Option " + name + " must be ", 0), 0u) << text;
            EXPECT_NE(text.find(std::string(", not ") + c.value), std::string::npos) << text;
            continue;
        }
        ASSERT_EQ(text, "no failure");
        auto const options = make({"--config-file", file.path().c_str(), c.option, c.value});
        std::string const option = c.option;
        uint64_t const read = option == "--request-timeout"    ? options->limits().seconds
                              : option == "--answer-limit"     ? options->limits().answer
                              : option == "--download-timeout" ? options->downloadTimeout()
                                                               : options->memoryLimit();
        EXPECT_EQ(read, c.read);
    }
}

// Every limit whose row in the table names an option is read from it, from
// every source, in the row's form, and only that limit changes; the others
// keep the table's defaults.
TEST_F(ProgramOptions, EveryLimitOfTheTableIsReadFromItsOption)
{
    using Quillmere::Toolbox::LimitRow;
    using Quillmere::Toolbox::limitTable;
    TempFile none("");
    auto const defaults = make({"--config-file", none.path().c_str()});
    size_t named = 0;
    for (LimitRow const& row : limitTable()) {
        EXPECT_EQ(defaults->limits()[row.limit], row.standard) << row.name;
        if (row.option.empty()) continue;
        ++named;
        std::string const option(row.option);
        SCOPED_TRACE(option);
        // A value of the row's form and the figure it stands for.
        bool const seconds = row.form == LimitRow::Form::seconds;
        std::string const value = seconds ? "7" : "3K";
        uint64_t const figure = seconds ? 7 : 3072;
        TempFile file(option + ": " + value + "\n");
        std::string const flag = "--" + option;
        for (int source = 0; source < 3; ++source) {
            clear();
            if (source == 1) setenv(variable("GLIMMERANT", option.c_str()).c_str(), value.c_str(), 1);
            std::vector<char const*> arguments = {"--config-file", (source == 0 ? file : none).path().c_str()};
            if (source == 2) arguments.insert(arguments.end(), {flag.c_str(), value.c_str()});
            auto const options = make(arguments);
            for (LimitRow const& other : limitTable()) {
                EXPECT_EQ(options->limits()[other.limit], &other == &row ? figure : other.standard)
                    << other.name << " from source " << source;
            }
        }
        // Refused with the option's name.
        EXPECT_EQ(failure({"--config-file", none.path().c_str(), flag.c_str(), "0"}).rfind("Option " + option + " must be ", 0),
                  0u);
    }
    EXPECT_GT(named, 0u);
}

TEST_F(ProgramOptions, ServiceAddressesFromEverySource)
{
    std::string const icons = "http://127.0.0.1:8081/icons/";
    std::string const thumbnails = "https://127.0.0.1:8392/thumb/";
    // Where both addresses are given; each source is tried alone.
    enum class Source { file, glimmerant, varnox, commandLine };
    for (Source source : {Source::file, Source::glimmerant, Source::varnox, Source::commandLine}) {
        clear();
        TempFile file(source == Source::file ? "icons-address: " + icons + "\nthumbnails-address: " + thumbnails + "\n"
                                             : std::string());
        std::vector<char const*> arguments = {"--config-file", file.path().c_str()};
        if (source == Source::glimmerant || source == Source::varnox) {
            char const* prefix = source == Source::glimmerant ? "GLIMMERANT" : "VARNOX";
            setenv(variable(prefix, "icons-address").c_str(), icons.c_str(), 1);
            setenv(variable(prefix, "thumbnails-address").c_str(), thumbnails.c_str(), 1);
        }
        if (source == Source::commandLine)
            arguments.insert(arguments.end(),
                             {"--icons-address", icons.c_str(), "--thumbnails-address", thumbnails.c_str()});
        auto const options = make(arguments);
        EXPECT_EQ(options->services().icons, icons) << static_cast<int>(source);
        EXPECT_EQ(options->services().thumbnails, thumbnails) << static_cast<int>(source);
        // The other services keep their own addresses.
        EXPECT_EQ(options->services().twitter.share, "https://twitter.com/intent/tweet");
    }

    // Not given, or given empty: the engine's built-in placeholders, as
    // before the options existed.
    clear();
    TempFile none("");
    TempFile empty("icons-address:\nthumbnails-address:\n");
    for (TempFile const* file : {&none, &empty}) {
        auto const options = make({"--config-file", file->path().c_str()});
        EXPECT_EQ(options->services().icons, "https://icons.invalid/");
        EXPECT_EQ(options->services().thumbnails, "https://thumbnails.invalid/");
    }

    // Both name directories: the final "/" is added where it is missing.
    auto const bare = make({"--config-file", none.path().c_str(), "--icons-address", "http://127.0.0.1:8081",
                            "--thumbnails-address", "https://thumbs.example/still"});
    EXPECT_EQ(bare->services().icons, "http://127.0.0.1:8081/");
    EXPECT_EQ(bare->services().thumbnails, "https://thumbs.example/still/");
}

TEST_F(ProgramOptions, BadServiceAddressesAreRefused)
{
    TempFile file("");
    struct Case {
        char const* option;
        char const* value;
        char const* failure;
    };
    Case const cases[] = {
        {"--icons-address", "icons/", "Option icons-address is no address: Invalid URL icons/"},
        {"--icons-address", "ftp://127.0.0.1/icons/",
         "Option icons-address must be an http or https address, not ftp://127.0.0.1/icons/"},
        {"--icons-address", "http://127.0.0.1:0/icons/",
         "Option icons-address is no address: Invalid port in URL http://127.0.0.1:0/icons/"},
        {"--icons-address", "http://127.0.0.1/icons/?v=2",
         "Option icons-address must have no query or fragment, not http://127.0.0.1/icons/?v=2"},
        {"--icons-address", "http://127.0.0.1/icons/#top",
         "Option icons-address must have no query or fragment, not http://127.0.0.1/icons/#top"},
        // Every recipient would read the password in the pictures' address;
        // the refusal does not repeat it.
        {"--icons-address", "http://user:s3cr3t@127.0.0.1/icons/",
         "Option icons-address must hold no user name or password: every message would show them"},
        {"--icons-address", "HTTPS://icons.example/", "no failure"},
        // Thumbnails are loaded over https only.
        {"--thumbnails-address", "http://127.0.0.1:8392/thumb/",
         "Option thumbnails-address must be an https address, not http://127.0.0.1:8392/thumb/"},
        {"--thumbnails-address", "https://u:s3cr3t@127.0.0.1/thumb/",
         "Option thumbnails-address must hold no user name or password: every message would show them"},
        {"--thumbnails-address", "thumbs.example",
         "Option thumbnails-address is no address: Invalid URL thumbs.example"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure({"--config-file", file.path().c_str(), c.option, c.value}), c.failure) << c.value;

    // The same check for the file and the environment.
    TempFile bad("thumbnails-address: http://127.0.0.1/t/\n");
    EXPECT_EQ(failure({"--config-file", bad.path().c_str()}),
              "Option thumbnails-address must be an https address, not http://127.0.0.1/t/");
    setenv("GLIMMERANT_ICONS_ADDRESS", "gopher://127.0.0.1/", 1);
    EXPECT_EQ(failure({"--config-file", file.path().c_str()}),
              "Option icons-address must be an http or https address, not gopher://127.0.0.1/");
}

TEST_F(ProgramOptions, ErrorTexts)
{
    TempFile broken("www-ip: 127.0.0.1\n\nno separator here\n");
    TempFile unsupported("nope: 1\n");
    std::string missing = broken.path() + ".missing";
    struct Case {
        std::vector<char const*> arguments;
        std::string failure;
    };
    Case const cases[] = {
        {{"--nope"}, "Failed to parse command line arguments: Unrecognized option"},
        {{"--config-file", broken.path().c_str(), "--www-port"}, "Failed to parse command line arguments: Value missing for option"},
        {{"--config-file", broken.path().c_str()},
         "Failed to parse config file " + broken.path() + ": Error on line 3 in " + broken.path()},
        {{"--config-file", unsupported.path().c_str()},
         "Failed to parse config file " + unsupported.path() + ": Unsupported option nope in " + unsupported.path()},
        {{"--config-file", missing.c_str()}, "Failed to parse config file " + missing + ": File " + missing + " could not be opened"},
    };
    for (auto const& c : cases) EXPECT_EQ(failure(c.arguments), c.failure);
}

TEST_F(ProgramOptions, TheDefaultConfigurationFileMustExist)
{
    struct stat info;
    if (stat("/etc/tornavo/glimmerant.txt", &info) == 0) GTEST_SKIP() << "this machine has the default configuration file";
    EXPECT_EQ(failure({}), "Failed to parse config file /etc/tornavo/glimmerant.txt: "
                           "File /etc/tornavo/glimmerant.txt could not be opened");
}

TEST_F(ProgramOptions, ThePasswordIsNeverShown)
{
    char const* address = "amqp://guest:s3cr3t-pw@127.0.0.1/";
    std::string line = std::string("rabbitmq-address: ") + address + "\n";
    TempFile broken(line + "broken\n");
    TempFile unsupported(line + "rabbitmq_address: " + address + "\n");
    TempFile good(line);
    std::string assigned = std::string("--rabbitmq-address=") + address;
    std::vector<std::vector<char const*>> const failing = {
        {"--config-file", broken.path().c_str()},
        {"--config-file", unsupported.path().c_str()},
        {"--config-file", good.path().c_str(), "--rabbitmq-adress", address},
        {"--config-file", good.path().c_str(), assigned.c_str(), "--bad"},
        {"--config-file", good.path().c_str(), "--rabbitmq-qos", "65536", "--rabbitmq-address", address},
        {"--rabbitmq-address", address, "--config-file", good.path().c_str(), "--rabbitmq-address"},
        {address, "--config-file", good.path().c_str(), "--www-port", "70000"},
    };
    setenv("VARNOX_RABBITMQ_ADDRESS", address, 1);
    for (auto const& arguments : failing) {
        std::string text = failure(arguments);
        EXPECT_NE(text, "no failure");
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
    testing::internal::CaptureStdout();
    Options::usage("glimmerant");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("s3cr3t"), std::string::npos);
}

TEST_F(ProgramOptions, UsageText)
{
    testing::internal::CaptureStdout();
    Options::usage("/usr/bin/glimmerant");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n"
              "Usage: /usr/bin/glimmerant [options]\n"
              "\n"
              "   RabbitMQ options\n"
              "       --rabbitmq-address <amqp://address>\n"
              "       --rabbitmq-input <queue>|<exchange:routingkey>\n"
              "       --rabbitmq-output <queue>|<exchange:routingkey>\n"
              "       --rabbitmq-qos <count>\n"
              "\n"
              "   Download options\n"
              "       --download-whitelist <ips>\n"
              "       --download-blacklist <ips>\n"
              "       --download-proxy <url>\n"
              "       --download-useragent <useragent>\n"
              "\n"
              "   Webserver\n"
              "       --www-ip <ip>\n"
              "       --www-port <port>\n"
              "\n"
              "   Document options\n"
              "       --icons-address <url>\n"
              "       --thumbnails-address <url>\n"
              "\n"
              "   Limits\n"
              "       --request-timeout <seconds>\n"
              "       --answer-limit <bytes>\n"
              "       --memory-limit <bytes>\n"
              "\n"
              "   Other options\n"
              "       --config-file <config file>\n"
              "\n"
              "   Defaults are loaded from /etc/tornavo/glimmerant.txt\n"
              "\n");

    testing::internal::CaptureStdout();
    Options::usage(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nUsage: ");
}

} // namespace
