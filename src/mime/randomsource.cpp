/*
 * Gives each thread its own Mersenne Twister, seeded once from eight 32-bit words. The words come
 * from the random device or, if that throws, from values at hand.
 */
#include "mime/randomsource.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace Quillmere::Mime {

namespace {

// Should no random device be available, the clocks, the thread and an
// address stand in: they still differ between threads and runs.
std::mt19937 seeded()
{
    std::array<uint32_t, 8> words{};
    try {
        std::random_device device;
        // Drawing may throw as well as opening the device; the handler then replaces all eight
        // words, including those already drawn.
        for (uint32_t& word : words) word = device();
    } catch (...) {
        auto const now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        auto const wall = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        auto const thread = static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
        auto const place = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&words));
        // Four 64-bit values are split into low and high halves to fill the eight words.
        words = {static_cast<uint32_t>(now),    static_cast<uint32_t>(now >> 32),
                 static_cast<uint32_t>(wall),   static_cast<uint32_t>(wall >> 32),
                 static_cast<uint32_t>(thread), static_cast<uint32_t>(thread >> 32),
                 static_cast<uint32_t>(place),  static_cast<uint32_t>(place >> 32)};
    }
    std::seed_seq sequence(words.begin(), words.end());
    return std::mt19937(sequence);
}

} // namespace

std::mt19937& RandomSource::generator()
{
    // Seeded at a thread's first call and kept until that thread ends, so no lock is needed as
    // long as the reference stays within its thread.
    thread_local std::mt19937 generator = seeded();
    return generator;
}

} // namespace Quillmere::Mime
