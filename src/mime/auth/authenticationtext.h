#pragma once

#include <cstddef>
#include <string>

namespace Quillmere::Filter {
class Result;
class WordWrap;
} // namespace Quillmere::Filter

// Pieces shared by the readers and writers of Authentication-Results text
// (AuthenticationResults, AuthenticationResult, AuthenticationProperty): the
// white space and comments between tokens, the search for the end of a
// stretch that does not read, and the writing of a text bare or as a quoted
// string. An internal part of those classes; stateless, so any thread may
// use it.

namespace Quillmere::Mime::AuthenticationText {

// The bytes of white space and comments at the start of `size` bytes at
// `data`. Throws the errors of Comment for a malformed comment.
size_t cfws(char const* data, size_t size);

// The position of the first ";" at or after `from` (with `atSpace` also of
// the first white-space byte, whichever comes first), stepping over
// comments and quoted strings whole, so that the bytes inside them do not
// count; `size` when there is none, and when a comment or quoted string is
// not closed.
size_t scan(char const* data, size_t size, size_t from, bool atSpace);

// `text` without its CR, LF and NUL bytes, which no header line can hold:
// the text that a written value reads back as.
std::string writable(std::string const& text);

// The quoted-string form of `text`: a double quote, writable(text) with a
// backslash before every backslash, double quote, tab, vertical tab and
// form feed (which bare in quotes read back as a blank), a double quote.
std::string quoted(std::string const& text);

// Writes writable(text): as it stands when `bare` holds for it, else in its
// quoted form. The choice is made on what is written, so that the text
// read back is written the same way. Into a WordWrap (`wrap` not null, and
// then `out` is that wrap) a quoted form is one word whatever blanks it
// holds. Returns the sum of the appends.
size_t write(Filter::Result* out, Filter::WordWrap* wrap, std::string const& text,
             bool (*bare)(std::string const&), bool stable);

} // namespace Quillmere::Mime::AuthenticationText
