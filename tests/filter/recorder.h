/*
 * Copies the bytes of each append and notes its flag and address, so that tests can check how a
 * stage cuts and marks its output, not just the joined text.
 */
#pragma once

#include "filter/result.h"

#include <string>
#include <vector>

namespace FilterTest {

// A sink that remembers every call it received.
class Recorder : public Quillmere::Filter::Result {
public:
    struct Call {
        std::string bytes;
        bool stable;
        // For comparing addresses only; the caller's bytes may be gone later, so read `bytes`
        // instead.
        char const* data;
    };

    using Result::append;

    size_t append(char const* data, size_t size, bool stable) override
    {
        calls.push_back({std::string(data, size), stable, data});
        return size;
    }

    size_t flush() override
    {
        ++flushes;
        return 0;
    }

    // All bytes received, joined.
    std::string text() const
    {
        std::string all;
        for (Call const& call : calls) all += call.bytes;
        return all;
    }

    std::vector<Call> calls;
    int flushes = 0;
};

} // namespace FilterTest
