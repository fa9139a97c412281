#pragma once

#include <string>
#include <string_view>

// The one-line messages the broker layer writes to standard error while the
// process runs: an opening ("[" or "[ "), the current UTC time as
// "%Y-%m-%d %H:%M:%S" (libev's wall clock), "] ", the text and a newline,
// written with one call and flushed. A line about one request names it
// "request <id>" by its correlation id (requestName()). Safe from any
// thread.

namespace Quillmere::Rabbit::Internal {

// Writes one line. Never throws.
void logLine(char const* opening, std::string_view text) noexcept;

// `text` with every byte outside printable ASCII replaced by '?', so that
// text from a peer cannot forge or break log lines.
std::string printable(std::string_view text);

// How the log names a request: "request " and its correlation id
// (printable()), or "request" for one without (`correlationID` null).
std::string requestName(std::string const* correlationID);

// Writes the line "request <id>: <text>" (`text` made printable), `name`
// being requestName()'s. Never throws.
void logRequest(std::string_view name, std::string_view text) noexcept;

} // namespace Quillmere::Rabbit::Internal
