/*
 * Escapes byte by byte through a compile-time table, while stretches of safe bytes go to the Batch
 * as whole runs.
 */
#include "filter/urlencode.h"

#include "filter/batch.h"

#include <array>

namespace Quillmere::Filter {

namespace {

// True for the bytes that pass unchanged.
constexpr std::array<bool, 256> makeSafe()
{
    // Starts all false, so whatever is not listed below gets escaped.
    std::array<bool, 256> safe{};
    for (int c = 'a'; c <= 'z'; ++c) safe[static_cast<size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) safe[static_cast<size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) safe[static_cast<size_t>(c)] = true;
    for (char c : {'-', '.', '_', '~'}) safe[static_cast<unsigned char>(c)] = true;
    return safe;
}

constexpr auto Safe = makeSafe();

} // namespace

size_t UrlEncode::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    Internal::Batch out(_next);
    char const* end = data + size;
    char const* run = data;
    for (char const* p = data; p != end; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (Safe[byte]) continue;
        // The safe bytes before this one go first to keep the order; between neighbouring escapes
        // the run is empty.
        out.run(run, static_cast<size_t>(p - run), stable);
        run = p + 1;
        if (byte == ' ') {
            out.put('+');
        } else {
            // For "/" (0x2F) the halves are 2 and 15, giving "%2f".
            char escape[3] = {'%', _hex[byte >> 4], _hex[byte & 15]};
            out.put(escape, 3);
        }
    }
    out.run(run, static_cast<size_t>(end - run), stable);
    return out.done();
}

} // namespace Quillmere::Filter
