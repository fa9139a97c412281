#pragma once

#include <cstddef>
#include <cstdint>

// Query identifiers.
//
// Every identifier comes straight from the operating system's random source
// (getrandom), so no identifier can be predicted from earlier ones, and the
// generator holds no state that threads would have to share: DNS::randomids
// may be used from any thread.

namespace DNS {

class IdGenerator {
public:
    IdGenerator() = default;
    IdGenerator(IdGenerator const&) = delete;
    IdGenerator& operator=(IdGenerator const&) = delete;
    virtual ~IdGenerator() = default;

    // A random identifier from 1 to 65535. Throws std::runtime_error when the
    // system's random source fails.
    uint16_t generate();

    // The most lookups one engine lets run at once.
    static constexpr size_t capacity() { return size_t(1) << 15; }
};

// The process-wide generator.
extern IdGenerator randomids;

} // namespace DNS
