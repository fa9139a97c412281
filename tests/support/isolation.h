#pragma once

// The resolver set-up of the tests: code that reads the system's resolver
// files (/etc/resolv.conf, /etc/hosts, ...) runs against test files, in a
// forked child with a private mount namespace in which each test file is
// bind-mounted over its system path, so nothing ever reaches this machine's
// own name servers. The child returns a text to the parent; exceptions come
// back as "exception: <what>". The scripted name servers of the test process
// (support/scriptedserver.h) are parked around the fork, so the child
// inherits no lock they hold. Needs root (SKIP_UNLESS_ROOT in
// support/privileges.h); call from the test's main thread.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

struct Isolated {
    bool ok = false;     // the child could set up its namespace and ran
    std::string output;  // what the body returned, or the set-up error
};

// Runs `body` in the child. `mounts`: pairs of (test file, system path).
// `hostname`: when not empty, the child also gets a private host name (UTS
// namespace).
Isolated isolated(std::vector<std::pair<std::string, std::string>> const& mounts, std::function<std::string()> const& body,
                  std::string const& hostname = "");

// The resolver files of a child. Intentionally copyable.
struct ResolverFiles {
    std::string nameserver; // the only name server of its resolv.conf
    std::string extra = {}; // more resolv.conf lines (as "domain .\n")
    std::string hosts = {}; // the whole hosts file
};

// Runs `body` in the child with a resolv.conf from resolvConf(nameserver,
// extra) and the hosts file; both files are removed afterwards.
Isolated resolving(ResolverFiles const& files, std::function<std::string()> const& body);

// The text of the resolv.conf that `resolving` and the tests' resolver
// contexts use: `nameserver`, one-second time-outs with one attempt, then
// `extra`.
std::string resolvConf(std::string const& nameserver, std::string const& extra = "");

// Writes a temporary file with the content; returns its path (removed by the
// caller, or left in the temporary directory).
std::string temporaryFile(std::string const& content);

} // namespace Testing
