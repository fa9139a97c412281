/*
 * Builds a log line in memory so that it reaches standard error in one write; logRequest() passes
 * its text through printable(), while logLine() writes what it gets unchanged.
 */
#include "rabbit/logline.h"

#include "toolbox/datetime.h"

#include <cstdio>
#include <ev.h>

namespace Quillmere::Rabbit::Internal {

void logLine(char const* opening, std::string_view text) noexcept
{
    Toolbox::DateTime time(ev_time());
    char const* stamp = time.sql();
    if (stamp == nullptr) stamp = "0000-00-00 00:00:00";
    try {
        std::string line;
        line.reserve(32 + text.size());
        line.append(opening).append(stamp).append("] ").append(text).append("\n");
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // No string is built here, since that may be what failed; the precision bounds a text that
        // need not end in a null.
        std::fprintf(stderr, "%s%s] %.*s\n", opening, stamp, static_cast<int>(text.size()), text.data());
    }
    std::fflush(stderr);
}

std::string printable(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        // Where char is signed, bytes from 0x80 up are negative and the first test catches them;
        // where unsigned, the second does.
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return result;
}

std::string requestName(std::string const* correlationID)
{
    return correlationID != nullptr ? "request " + printable(*correlationID) : std::string("request");
}

void logRequest(std::string_view name, std::string_view text) noexcept
{
    try {
        std::string line(name);
        line.append(": ").append(printable(text));
        logLine("[", line);
    } catch (...) {
        // Out of memory: the name alone says which request it was.
        logLine("[", name);
    }
}

} // namespace Quillmere::Rabbit::Internal
