#pragma once

// The HTML parts of a message the daemon wrote, decoded: for tests that read
// the recorded messages of tests/fixtures/messages.

#include "filter/quotedprintabledecode.h"
#include "filter/string.h"

#include <string>
#include <vector>

namespace TestSupport {

// The quoted-printable HTML parts of `message` (each after its
// "Content-Type: text/html" up to the next delimiter line), decoded, in the
// order they stand.
inline std::vector<std::string> htmlParts(std::string const& message)
{
    std::vector<std::string> parts;
    for (size_t at = message.find("Content-Type: text/html"); at != std::string::npos;
         at = message.find("Content-Type: text/html", at + 1)) {
        size_t const body = message.find("\r\n\r\n", at);
        size_t const end = message.find("\r\n--", body);
        if (body == std::string::npos || end == std::string::npos) continue;
        std::string decoded;
        {
            Quillmere::Filter::String sink(decoded);
            Quillmere::Filter::QuotedPrintableDecode decode(&sink);
            decode.append(message.data() + body + 4, end - body - 4, false);
            decode.flush();
        }
        parts.push_back(std::move(decoded));
    }
    return parts;
}

} // namespace TestSupport
