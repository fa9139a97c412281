#pragma once

// The daemon under test as a child process: the real executable with its
// options on the command line and a configuration file written for it,
// standard output and error kept in files. Where this process may (root),
// the child gets a private mount namespace in which /etc/resolv.conf and
// /etc/hosts are test files whose name server is an unused loopback
// address: the daemon never asks the machine's own name servers, whatever
// a document holds. The service's environment variables of this process
// are not passed on; others may be given (a library to preload, say). The
// destructor kills a child that still runs.

#include "support/process.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace AppTest {

class Daemon {
public:
    // Starts the daemon with `arguments` and, unless `configFile` is given,
    // a configuration file holding `config`; `environment` holds "NAME=value"
    // entries that replace or add to this process's own.
    explicit Daemon(std::vector<std::string> const& arguments, std::string const& config = std::string(),
                    std::optional<std::string> const& configFile = std::nullopt,
                    std::vector<std::string> const& environment = {});
    Daemon(Daemon const&) = delete;
    Daemon& operator=(Daemon const&) = delete;
    ~Daemon();

    // Sends a signal.
    void signal(int signum);

    // Waits for the end, at most `seconds`: the exit status (255 for -1),
    // or nothing while it runs.
    std::optional<int> wait(double seconds);

    // The port the metrics server listens on (found in /proc, so that the
    // daemon may pick one with www-port 0); 0 when none shows within
    // `seconds` or the daemon ended.
    int port(double seconds = 60);

    // What the daemon wrote.
    std::string errors() const;
    std::string output() const;

    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    bool _ended = false;
    int _status = 0;
    std::string _config;
    std::string _resolv;
    std::string _hosts;
    std::string _out;
    std::string _err;
};

// What a program that ran to its end left: its exit status (-1 when it
// could not run or did not end within 30 s), its output and its errors.
using Ran = Testing::Run;

// Runs `arguments` (the program first) to its end, at most 30 seconds.
Ran run(std::vector<std::string> const& arguments);

// The metrics page of a daemon: a GET of `path` on 127.0.0.1 at `port`,
// the whole response (head and body) as read until the server closed.
std::string fetch(int port, std::string const& method = "GET", std::string const& path = "/metrics");

// The samples of a metrics page: name to value, for every line that is no
// comment.
std::map<std::string, std::string> samples(std::string const& response);

} // namespace AppTest
