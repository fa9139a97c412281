#include "app/options.h"

#include "browse/url.h"
#include "responsive/userinfo.h"
#include "toolbox/ascii.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using Quillmere::Toolbox::Limit;
using Quillmere::Toolbox::LimitRow;

char const* const defaultConfigFile = "/etc/tornavo/glimmerant.txt";

// The limits an option sets, in the table's order.
constexpr Limit configurable[] = {Limit::seconds, Limit::answer};

// Whether `configurable` holds exactly the limits whose rows name an option.
constexpr bool everyConfigurableLimit()
{
    size_t at = 0;
    for (LimitRow const& row : Quillmere::Toolbox::limitTable()) {
        if (row.option.empty()) continue;
        if (at == std::size(configurable) || configurable[at] != row.limit) return false;
        ++at;
    }
    return at == std::size(configurable);
}
static_assert(everyConfigurableLimit(),
              "the option table names the option of every limit whose row has one: list the limit in configurable");

// The option of `limit`'s row, a literal and so a C string.
constexpr char const* optionOf(Limit limit) { return Quillmere::Toolbox::limitRow(limit).option.data(); }

// A 16-bit number read like strtol base 10 (a text without a number gives 0).
// A number outside 0 to 65535 stops start-up: it is never cut to 16 bits, so
// 65537 cannot turn into 1.
uint16_t sixteenBits(Quillmere::Toolbox::Options const& set, char const* name, char const* fallback, char const* what)
{
    std::string text = set.get(name, fallback);
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 0 || value > 65535) {
        throw std::runtime_error(std::string("Option ") + name + " must be " + what + " from 0 to 65535, not " + text);
    }
    return static_cast<uint16_t>(value);
}

// A number of seconds from 1 to 86400 (a day), `fallback` when the option
// is not given or empty.
uint64_t seconds(Quillmere::Toolbox::Options const& set, char const* name, uint64_t fallback)
{
    std::string const& text = set.get(name);
    if (text.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long const value = std::strtoul(text.c_str(), &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE || value < 1 || value > 86400) {
        throw std::runtime_error(std::string("Option ") + name + " must be a number of seconds from 1 to 86400, not " +
                                 text);
    }
    return value;
}

// A size in bytes, a decimal number that may end in K, M or G (KiB, MiB,
// GiB), from 1 to 1 TiB; `fallback` when the option is not given or empty.
uint64_t bytes(Quillmere::Toolbox::Options const& set, char const* name, uint64_t fallback)
{
    std::string const& text = set.get(name);
    if (text.empty()) return fallback;
    constexpr uint64_t most = uint64_t(1) << 40;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    bool good = text[0] >= '0' && text[0] <= '9' && errno != ERANGE && value <= most;
    if (good && *end != '\0') {
        char const unit = static_cast<char>(*end | 0x20);
        int const shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 0;
        good = shift != 0 && end[1] == '\0' && value <= (most >> shift);
        value <<= shift;
    }
    if (!good || value < 1) {
        throw std::runtime_error(std::string("Option ") + name +
                                 " must be a size in bytes from 1 to 1T (a number that may end in K, M or G), not " +
                                 text);
    }
    return value;
}

// Whether `text` is `lower` but for the case of ASCII letters (URL schemes
// are case-insensitive).
bool caseless(std::string_view text, char const* lower)
{
    size_t i = 0;
    for (; i < text.size() && lower[i] != '\0'; ++i) {
        if (Quillmere::Toolbox::Ascii::lower(text[i]) != lower[i]) return false;
    }
    return i == text.size() && lower[i] == '\0';
}

// A directory of a service the messages point to, from the option `name`:
// `fallback` when the option is not given or empty. The address is written
// into every message and loaded by the download client, so it must parse
// as the client parses it, and it may carry no user name or password (every
// recipient would read them), no query and no fragment (the file names are
// appended to it). Texts of refusals show the address without its user
// information.
std::string directory(Quillmere::Toolbox::Options const& set, char const* name, bool httpsOnly,
                      std::string fallback)
{
    std::string const& text = set.get(name);
    if (text.empty()) return fallback;
    std::string const option = std::string("Option ") + name;
    std::string const shown = Quillmere::Responsive::withoutUserInfo(text);

    std::optional<Quillmere::Browse::Url> url;
    try {
        url.emplace(text);
    } catch (std::exception const& error) {
        // The parser's texts never show user information.
        throw std::runtime_error(option + " is no address: " + error.what());
    }
    bool const https = caseless(url->scheme(), "https");
    if (httpsOnly && !https) throw std::runtime_error(option + " must be an https address, not " + shown);
    if (!https && !caseless(url->scheme(), "http"))
        throw std::runtime_error(option + " must be an http or https address, not " + shown);
    if (url->hasUser())
        throw std::runtime_error(option + " must hold no user name or password: every message would show them");
    if (url->hasQuery() || text.find('#') != std::string::npos)
        throw std::runtime_error(option + " must have no query or fragment, not " + shown);

    // A directory: the file names go below it.
    std::string address = url->text();
    if (address.back() != '/') address += '/';
    return address;
}

// The engine's own check of the addresses, after `name` changed them. Its
// rules are no looser than directory()'s, so a refusal here would be a
// fault of this file; it still names the option.
void confirm(Quillmere::Responsive::ServiceAddresses const& services, char const* name)
{
    try {
        services.check();
    } catch (std::runtime_error const& error) {
        throw std::runtime_error(std::string("Option ") + name + ": " + error.what());
    }
}

// The limit of `row` from its option, the row's default when the option is
// not given or empty.
uint64_t limit(Quillmere::Toolbox::Options const& set, LimitRow const& row)
{
    char const* const name = row.option.data();
    switch (row.form) {
    case LimitRow::Form::seconds:
        return seconds(set, name, row.standard);
    case LimitRow::Form::size:
        return bytes(set, name, row.standard);
    case LimitRow::Form::none:
        break;
    }
    return row.standard;
}

// What the usage text shows as the value of an option of `form`.
char const* placeholder(LimitRow::Form form)
{
    return form == LimitRow::Form::seconds ? "<seconds>" : "<bytes>";
}

} // namespace

// Constant-initialised: nothing runs at start-up to fill it.
constinit char const* options[] = {
    "rabbitmq-address",
    "rabbitmq-input",
    "rabbitmq-output",
    "rabbitmq-qos",
    "download-whitelist",
    "download-blacklist",
    "download-useragent",
    "download-proxy",
    "www-ip",
    "www-port",
    "config-file",
    "icons-address",
    "thumbnails-address",
    optionOf(configurable[0]),
    optionOf(configurable[1]),
    "memory-limit",
    "download-timeout",
    nullptr,
};
static_assert(std::size(configurable) == 2, "the option table lists one entry for each limit in configurable");

Options::Options(int argc, char const** argv) : _options(::options)
{
    std::string path;
    {
        // A first pass finds the configuration file.
        Quillmere::Toolbox::Options first(::options);
        first.parseEnv("glimmerant");
        first.parseEnv("varnox");
        if (!first.parse(argc, argv)) throw std::runtime_error("Failed to parse command line arguments: " + first.error());
        path = first.get("config-file", defaultConfigFile);
    }

    if (!_options.parse(path)) throw std::runtime_error("Failed to parse config file " + path + ": " + _options.error());
    _options.parseEnv("glimmerant");
    _options.parseEnv("varnox");
    if (!_options.parse(argc, argv)) throw std::runtime_error("Failed to parse command line arguments: " + _options.error());

    _qos = sixteenBits(_options, "rabbitmq-qos", "100", "a count");
    _port = sixteenBits(_options, "www-port", "8080", "a port");

    for (LimitRow const& row : Quillmere::Toolbox::limitTable()) {
        if (!row.option.empty()) _limits[row.limit] = limit(_options, row);
    }
    _memoryLimit = bytes(_options, "memory-limit", _memoryLimit);
    _downloadTimeout = seconds(_options, "download-timeout", _downloadTimeout);

    _services.icons = directory(_options, "icons-address", false, _services.icons);
    confirm(_services, "icons-address");
    _services.thumbnails = directory(_options, "thumbnails-address", true, _services.thumbnails);
    confirm(_services, "thumbnails-address");
}

void Options::usage(char const* program)
{
    std::cout << std::endl;
    if (program == nullptr) {
        // Nothing more can be said without the program's name.
        std::cout << "Usage: " << std::flush;
        return;
    }
    std::cout << "Usage: " << program << " [options]" << std::endl
              << std::endl
              << "   RabbitMQ options" << std::endl
              << "       --rabbitmq-address <amqp://address>" << std::endl
              << "       --rabbitmq-input <queue>|<exchange:routingkey>" << std::endl
              << "       --rabbitmq-output <queue>|<exchange:routingkey>" << std::endl
              << "       --rabbitmq-qos <count>" << std::endl
              << std::endl
              << "   Download options" << std::endl
              << "       --download-whitelist <ips>" << std::endl
              << "       --download-blacklist <ips>" << std::endl
              << "       --download-proxy <url>" << std::endl
              << "       --download-useragent <useragent>" << std::endl
              << std::endl
              << "   Webserver" << std::endl
              << "       --www-ip <ip>" << std::endl
              << "       --www-port <port>" << std::endl
              << std::endl
              << "   Document options" << std::endl
              << "       --icons-address <url>" << std::endl
              << "       --thumbnails-address <url>" << std::endl
              << std::endl
              << "   Limits" << std::endl;
    for (LimitRow const& row : Quillmere::Toolbox::limitTable()) {
        if (!row.option.empty()) std::cout << "       --" << row.option << " " << placeholder(row.form) << std::endl;
    }
    std::cout << "       --memory-limit <bytes>" << std::endl
              << std::endl
              << "   Other options" << std::endl
              << "       --config-file <config file>" << std::endl
              << std::endl
              << "   Defaults are loaded from /etc/tornavo/glimmerant.txt" << std::endl
              << std::endl;
}
