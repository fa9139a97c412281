/*
 * Creates a memory control group beneath the process's own, moves processes into it and reports
 * their current and peak use. The constructor tries version 2 of the hierarchy, then version 1,
 * and leaves either a path or a reason; the version it found selects the file names used
 * afterwards. Resetting the peak under version 2 leaves a descriptor open, which later peak
 * readings go through.
 */
#include "support/memorygroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport {

namespace {

// A file that cannot be opened gives an empty text; the callers count on that for control files
// that do not exist.
std::string readFile(std::string const& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Flushed before the check, so that a value the kernel refuses shows in the result.
bool writeFile(std::string const& path, std::string const& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The group of this process in the hierarchy whose line in /proc/self/cgroup
// begins with `prefix` ("0::" for version 2, a number and ":memory:" for
// version 1), relative to the hierarchy's root.
std::string ownGroup(bool version2)
{
    std::istringstream lines(readFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t const first = line.find(':');
        std::size_t const second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string const controllers = line.substr(first + 1, second - first - 1);
        // "0::/a" has its colons at 1 and 2 and gives "/a"; "4:memory:/b" gives "/b" for version
        // 1.
        if (version2 ? line.compare(0, 3, "0::") == 0 : controllers == "memory") return line.substr(second + 1);
    }
    return {};
}

} // namespace

MemoryGroup::MemoryGroup()
{
    if (::geteuid() != 0) {
        _why = "needs root: a memory control group of the test's own";
        return;
    }
    // Process 1234 with an object at an address ending in 0010 (hex) gets
    // "/glimmerant-test-1234-16".
    std::string const name = "/glimmerant-test-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffff);
    // Version 2, where memory may be controlled below the test's own group.
    for (char const* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        std::string const own = std::string(root) + ownGroup(true);
        if (readFile(std::string(root) + "/cgroup.controllers").find("memory") == std::string::npos) continue;
        // Without memory in the parent's subtree_control, a new group would have no memory files.
        if (readFile(own + "/cgroup.subtree_control").find("memory") == std::string::npos) continue;
        // For the root group `own` ends in a slash, dropped here because the name starts with one.
        std::string const path = (own.back() == '/' ? own.substr(0, own.size() - 1) : own) + name;
        if (::mkdir(path.c_str(), 0755) != 0) continue;
        _path = path;
        _version2 = true;
        return;
    }
    std::string const own = "/sys/fs/cgroup/memory" + ownGroup(false);
    std::string const path = (own.back() == '/' ? own.substr(0, own.size() - 1) : own) + name;
    if (::access((own + "/memory.max_usage_in_bytes").c_str(), R_OK) != 0 || ::mkdir(path.c_str(), 0755) != 0) {
        _why = "no memory control group can be made here";
        return;
    }
    _path = path;
}

MemoryGroup::~MemoryGroup()
{
    if (_peak >= 0) ::close(_peak);
    // The kernel refuses this while a process is still in the group, so those added must have
    // ended first.
    if (!_path.empty()) ::rmdir(_path.c_str());
}

bool MemoryGroup::add(pid_t pid) { return available() && writeFile(_path + "/cgroup.procs", std::to_string(pid)); }

uint64_t MemoryGroup::current() const
{
    if (!available()) return 0;
    // The leading "0" turns an empty text into 0 where stoull would throw; "4096\n" still reads as
    // 4096.
    return std::stoull("0" + readFile(_path + (_version2 ? "/memory.current" : "/memory.usage_in_bytes")));
}

uint64_t MemoryGroup::peak() const
{
    if (!available()) return 0;
    if (!_version2) return std::stoull("0" + readFile(_path + "/memory.max_usage_in_bytes"));
    if (_peak < 0) return std::stoull("0" + readFile(_path + "/memory.peak"));
    char text[64] = {};
    // Reads from offset 0 each time, as the descriptor stays open between calls and the reset has
    // moved its position.
    ssize_t const got = ::pread(_peak, text, sizeof text - 1, 0);
    return got > 0 ? std::stoull("0" + std::string(text, static_cast<std::size_t>(got))) : 0;
}

void MemoryGroup::resetPeak()
{
    if (!available()) return;
    if (!_version2) {
        writeFile(_path + "/memory.max_usage_in_bytes", "0");
        return;
    }
    // The reset holds for the descriptor it is written to.
    if (_peak < 0) _peak = ::open((_path + "/memory.peak").c_str(), O_RDWR | O_CLOEXEC);
    if (_peak >= 0 && ::write(_peak, "reset\n", 6) != 6) {
        ::close(_peak);
        // Back to -1, so that peak() reads the file afresh and reports the highest use since the
        // group was made.
        _peak = -1;
    }
}

} // namespace TestSupport
