#pragma once

#include <random>

// The random numbers behind new boundaries and, without libuuid, new
// Message-IDs: one Mersenne Twister per thread, seeded on its first use
// with 256 bits from the operating system's random source
// (std::random_device), so that its numbers do not repeat across threads,
// even ones started in the same clock tick, or across restarts. Not for
// secrets.
//
// An internal part of RandomBoundary and RandomID. Each thread has its own
// generator; nothing is shared.

namespace Quillmere::Mime {

class RandomSource {
public:
    // This thread's generator.
    static std::mt19937& generator();
};

} // namespace Quillmere::Mime
