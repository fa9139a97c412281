#pragma once

// Random numbers from a per-thread Mersenne Twister, seeded once per thread
// from std::random_device. Not for secrets. Safe from any thread.

namespace Quillmere::Toolbox {

class Random {
public:
    // A number from 0 up to, but not including, 2147483647.
    static int rand();
};

} // namespace Quillmere::Toolbox
