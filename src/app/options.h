#pragma once

#include "responsive/platforms/serviceaddresses.h"
#include "toolbox/limits.h"
#include "toolbox/options.h"

#include <cstdint>

// The program's options: the options of the service, those of the limits of
// a request among them (every option that the table of limits names,
// toolbox/limits.h, read in its row's form), read from the configuration
// file, then the environment under the prefix "glimmerant", then under
// "varnox", then the command line, each later source overriding the earlier
// ones.
//
// The configuration file is the one named by config-file (found first in
// the environment and on the command line), else
// /etc/tornavo/glimmerant.txt; it must exist. Nothing is read again later.
//
// No message made here ever holds the value of an option other than the
// numbers, sizes and the two service addresses checked below, and those
// addresses only without their user information: rabbitmq-address carries
// the broker password.
//
// Lives on main's stack for the whole run; the application reads it only.
// Not copyable.

// The option table: the names of the program's options, a global,
// null-terminated list. First the eleven of the service (rabbitmq-address
// to www-port, then config-file), then the addresses of the document
// engine's services, the option of every limit whose row in the table of
// limits names one, memory-limit and download-timeout. The order serves no
// lookup.
//
// Made at compile time: it is complete before any code runs, so a static
// initialiser anywhere may read it. Not const only because the option
// set's constructor takes `char const**`: `Quillmere::Toolbox::Options
// set(options)`; nothing writes it. Within Options, whose member options()
// hides it, it reads `::options`.
extern char const* options[];

class Options {
public:
    // Fills the option set. Throws std::runtime_error with
    // "Failed to parse command line arguments: " or
    // "Failed to parse config file <path>: " followed by the option set's
    // error text, or with a message naming rabbitmq-qos or www-port when its
    // value lies outside 0 to 65535, an option of a limit, memory-limit or
    // download-timeout when its value is not of the kind described below,
    // or icons-address or thumbnails-address when its value is no address
    // of the kind services() describes.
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

    // The addresses the document engine's social and video blocks point to:
    // its built-in ones, with the icon directory from icons-address and the
    // thumbnail service from thumbnails-address where these are given and
    // not empty. Each is an absolute address that the download client can
    // parse, without user name, password, query or fragment (every message
    // shows it), over http or https for icons and over https for
    // thumbnails (the engine loads thumbnails only over https); a missing
    // final "/" is added, as both name directories. Checked by the engine's
    // own rules (ServiceAddresses::check) as well.
    Quillmere::Responsive::ServiceAddresses const& services() const { return _services; }

    // The limits of a request: the table's defaults, each limit whose row
    // names an option set from it where it is given and not empty. A
    // seconds option is a number from 1 to 86400 (request-timeout: the
    // seconds a request may take); a size option a size from 1 to 1 TiB
    // written as a decimal number that may end in K, M or G (answer-limit:
    // the largest answer, in bytes; RabbitMQ's own default limit is 128 MiB).
    Quillmere::Toolbox::Limits const& limits() const { return _limits; }

    // The memory in use above which the daemon starts no further request
    // while one is in progress: memory-limit, a size as answer-limit (1G
    // when not given).
    uint64_t memoryLimit() const { return _memoryLimit; }

    // The seconds a download's server has for the connect, for the TLS
    // handshake and for its answer (each counted from its own start):
    // download-timeout, a number of seconds as request-timeout (10 when
    // not given). The usage text keeps the lines it always had and does not
    // list it.
    uint64_t downloadTimeout() const { return _downloadTimeout; }

private:
    Quillmere::Toolbox::Options _options;
    uint16_t _qos = 0;
    uint16_t _port = 0;
    Quillmere::Toolbox::Limits _limits = Quillmere::Toolbox::Limits::standard();
    uint64_t _memoryLimit = uint64_t(1) << 30;
    uint64_t _downloadTimeout = 10;
    Quillmere::Responsive::ServiceAddresses _services;
};
