#include "json/walker.h"

#include "json/reader.h"

namespace Quillmere::JSON {

namespace {

// Reads the four hex digits of a \u escape at `at` (past its "\u"), and
// those of a further escape right after one of a high surrogate, and
// appends what they stand for to `out`, as the tokener reads them. Answers
// past what was read, or null where the parse refuses the escape.
char const* unicode(char const* at, char const* end, std::string& out)
{
    unsigned int high = 0;
    while (true) {
        unsigned int escaped = 0;
        for (int shift = 12; shift >= 0; shift -= 4) {
            if (at == end) return nullptr;
            int const digit = Internal::escapeDigit(*at++);
            if (digit == -1) return nullptr;
            escaped += static_cast<unsigned int>(digit) << shift;
        }
        if (Internal::appendEscape(out, high, escaped)) return at;
        // A low surrogate may follow in its own escape.
        if (end - at < 2 || at[0] != '\\' || at[1] != 'u') {
            Internal::appendReplacement(out);
            return at;
        }
        at += 2;
    }
}

} // namespace

void Walker::decode(std::string_view written, std::string& out)
{
    out.clear();
    char const* at = written.data();
    char const* const end = at + written.size();
    while (at < end) {
        auto const* slash = static_cast<char const*>(std::memchr(at, '\\', static_cast<size_t>(end - at)));
        if (slash == nullptr) {
            out.append(at, end);
            return;
        }
        out.append(at, slash);
        at = slash + 1;
        if (at == end) return;
        char const letter = *at++;
        switch (letter) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': out += escapedByte(letter); break;
        case 'u':
            at = unicode(at, end, out);
            if (at == nullptr) return;
            break;
        default: return;
        }
    }
}

std::string_view Walker::String::read(std::string& buffer) const
{
    if (!escaped()) return _written;
    decode(_written, buffer);
    return buffer;
}

std::string_view Walker::String::name(std::string& buffer) const
{
    std::string_view const read = this->read(buffer);
    return read.substr(0, read.find('\0'));
}

} // namespace Quillmere::JSON
