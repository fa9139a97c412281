#pragma once

// Child processes of the tests: programs run to their end with their output
// kept (python3, dkimpy, openssl, curl, the client of the daemon), and
// programs that run beside a test until the test is done (proxies, openssl
// servers). Children are spawned, not forked: copying the page tables of a
// sanitized test process costs more than the program's own start, and a
// spawned child holds none of the test's locks. A program without a '/' in
// its name is looked up on PATH. Not for use from several threads at once on
// one object; the functions are safe from any thread.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Testing {

// What a program that ran to its end left.
struct Run {
    int status = -1;    // exit status; -1 when it could not start, was killed or outlived its limit
    std::string output; // its standard output
    std::string errors; // its standard error, or why it could not start
};

// How runProgram runs a program. Intentionally copyable.
struct RunOptions {
    std::string input;                    // standard input, fed while the output is read
    std::string directory;                // working directory; empty: this process's
    std::vector<std::string> environment; // "NAME=value" entries that replace or add to this process's own
    double limit = 0;                     // seconds before it is killed (status -1); 0: no limit
};

// Runs `arguments` (the program first) to its end and waits for it.
Run runProgram(std::vector<std::string> const& arguments, RunOptions const& options);

// The same with standard input from `input`, in `directory` when not empty.
Run runProgram(std::vector<std::string> const& arguments, std::string const& input = "",
               std::string const& directory = "");

// A program running beside the test, its standard streams on /dev/null
// (input) and dropped (output, errors) unless files are named. Ended with
// SIGTERM and waited for when the object goes, unless it ended before. Not
// copyable.
class Process {
public:
    // Starts `arguments` (the program first) in `directory` when not empty.
    explicit Process(std::vector<std::string> const& arguments, std::string const& directory = "");
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;
    ~Process();

    // Whether it started.
    bool running() const { return _pid > 0; }

    // Its process id, -1 when it did not start.
    pid_t pid() const { return _pid; }

    // Sends `signum` while it has not been waited for.
    void signal(int signum);

    // Waits at most `seconds` for its end: the exit status (128 + the signal
    // when a signal ended it), or nothing while it runs.
    std::optional<int> wait(double seconds);

private:
    pid_t _pid = -1;
    std::optional<int> _status;
};

} // namespace Testing
