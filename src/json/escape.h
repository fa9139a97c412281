#pragma once

#include <string>
#include <string_view>

// Writing text into JSON as a string value, byte for byte as the answers'
// JSON has always written it: in double quotes, with `"`, `\` and `/`
// escaped by a backslash, the controls \b \t \n \f \r by their letters and
// every other byte below 0x20 (NUL included) as \u00xx in lower-case hex;
// every other byte, UTF-8 or not, as it is. Runs of bytes that need no
// escape are found 16 bytes at a time and copied whole.
//
// Thread safety: a pure function of its arguments.

namespace Quillmere::JSON {

// Appends `text` to `out` as a JSON string, quotes included.
void appendQuoted(std::string& out, std::string_view text);

// The size of what appendQuoted() appends for `text`, counted without
// writing it.
size_t quotedSize(std::string_view text);

} // namespace Quillmere::JSON
