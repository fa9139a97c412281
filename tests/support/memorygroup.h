#pragma once

// A memory control group of a test's own, for the kernel's count of the
// memory of a process and of every process it starts (their pages, as the
// kernel charges them): the group's peak since a moment the test chooses.
// The control group version 2 hierarchy where its memory controller is
// enabled below the test's own group (memory.peak, reset where the kernel
// allows it), else version 1's memory hierarchy (memory.max_usage_in_bytes).
// Needs root; where there is none to make, available() is false and why()
// says so. The group goes with the object, once its processes have ended.
// Not copyable.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace TestSupport {

class MemoryGroup {
public:
    MemoryGroup();
    MemoryGroup(MemoryGroup const&) = delete;
    MemoryGroup& operator=(MemoryGroup const&) = delete;
    ~MemoryGroup();

    bool available() const { return !_path.empty(); }
    std::string const& why() const { return _why; }

    // Moves `pid` into the group (the processes it starts later are in it
    // too); whether it moved.
    bool add(pid_t pid);
    // What the group holds now, and the most it held since the last
    // resetPeak() (where the kernel cannot reset it: since the group was
    // made).
    uint64_t current() const;
    uint64_t peak() const;
    void resetPeak();

private:
    std::string _path;
    std::string _why;
    bool _version2 = false;
    int _peak = -1;
};

} // namespace TestSupport
