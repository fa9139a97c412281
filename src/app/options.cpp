#include "app/options.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

char const* options[] = {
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
    nullptr,
};

namespace {

char const* const defaultConfigFile = "/etc/tornavo/glimmerant.txt";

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

} // namespace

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
              << "   Other options" << std::endl
              << "       --config-file <config file>" << std::endl
              << std::endl
              << "   Defaults are loaded from /etc/tornavo/glimmerant.txt" << std::endl
              << std::endl;
}
