#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs code that reads the system's resolver files (/etc/resolv.conf,
// /etc/hosts, ...) against test files: in a forked child with a private
// mount namespace in which each test file is bind-mounted over its system
// path, so nothing ever reaches this machine's own name servers. The child
// returns a text to the parent; exceptions come back as "exception: <what>".
// The scripted servers of the test process are parked around the fork.

namespace Testing {

struct Isolated {
    bool ok = false;     // the child could set up its namespace and ran
    std::string output;  // what the body returned, or the set-up error
};

// `mounts`: pairs of (test file, system path). `hostname`: when not empty, the
// child also gets a private host name (UTS namespace).
Isolated isolated(std::vector<std::pair<std::string, std::string>> const& mounts, std::function<std::string()> const& body,
                  std::string const& hostname = "");

// Writes a temporary file with the content; returns its path (removed by the
// caller, or left in the temporary directory).
std::string temporaryFile(std::string const& content);

} // namespace Testing
