#pragma once

#include <ctime>

// The current time in seconds, for the lookup engine's schedule. The clock
// is monotonic: a step of the wall clock neither hurries nor delays retries
// and time-outs.

namespace DNS {

class Now {
public:
    Now()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        _seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    operator double() const { return _seconds; }

private:
    double _seconds;
};

} // namespace DNS
