#pragma once

#include "toolbox/options.h"

#include <cstdint>

// The program's options: the eleven options of the service, read from the
// configuration file, then the environment under the prefix "glimmerant",
// then under "varnox", then the command line, each later source overriding
// the earlier ones.
//
// The configuration file is the one named by config-file (found first in
// the environment and on the command line), else
// /etc/tornavo/glimmerant.txt; it must exist. Nothing is read again later.
//
// No message made here ever holds the value of an option other than the two
// numbers checked below: rabbitmq-address carries the broker password.
//
// Lives on main's stack for the whole run; the application reads it only.
// Not copyable.

// The service's option names, in a null-terminated list.
extern char const* options[];

class Options {
public:
    // Fills the option set. Throws std::runtime_error with
    // "Failed to parse command line arguments: " or
    // "Failed to parse config file <path>: " followed by the option set's
    // error text, or with a message naming rabbitmq-qos or www-port when its
    // value lies outside 0 to 65535.
    Options(int argc, char const** argv);
    Options(Options const&) = delete;
    Options& operator=(Options const&) = delete;
    virtual ~Options() = default;

    // Writes the usage text to standard output; `program` is the name the
    // program was started with (argv[0]).
    static void usage(char const* program);

    // The values, for reading.
    Quillmere::Toolbox::Options const& options() const { return _options; }

    // The prefetch count: rabbitmq-qos read as a decimal number (100 when not
    // given, 0 when its text holds no number).
    uint16_t qos() const { return _qos; }

    // The metrics server's port: www-port read as a decimal number (8080 when
    // not given, 0, a port the system picks, when its text holds no number).
    uint16_t port() const { return _port; }

private:
    Quillmere::Toolbox::Options _options;
    uint16_t _qos = 0;
    uint16_t _port = 0;
};
