#include "app/census.h"

#include "json/walker.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Quillmere::JSON::Walker;

// Every figure stops here: far beyond any limit, and far from overflowing
// when priced.
constexpr uint64_t most = uint64_t(1) << 40;

uint64_t sum(uint64_t a, uint64_t b) { return std::min(most, a + b); }

// Whether `string`, as a parse reads it as a name, is `name` (`buffer` is
// scratch space for a name written with escapes).
bool named(Walker::String const& string, std::string_view name, std::string& buffer)
{
    std::string_view const written = string.written();
    // No escape makes a name longer than it is written.
    if (written.size() < name.size()) return false;
    // The bytes before the first escape read as written: most names differ
    // from `name` there, and need not be decoded.
    for (size_t i = 0;; ++i) {
        if (i < written.size() && written[i] == '\\') return string.name(buffer) == name;
        // As written, but for a NUL that cuts it.
        if (i == name.size()) return i == written.size() || written[i] == '\0';
        if (written[i] != name[i]) return false;
    }
}

// The bytes `mark` in `bytes`.
uint64_t plain(std::string_view bytes, char mark)
{
    uint64_t found = 0;
    char const* at = bytes.data();
    char const* const end = at + bytes.size();
    while (at < end) {
        auto const* next = static_cast<char const*>(std::memchr(at, mark, static_cast<size_t>(end - at)));
        if (next == nullptr) break;
        ++found;
        at = next + 1;
    }
    return found;
}

// The JSON escapes of `mark` (an ASCII byte) in `bytes`: "\u00" and its two
// hex digits, in either case. Every backslash is looked at once.
uint64_t escaped(std::string_view bytes, char mark)
{
    static constexpr char digits[] = "0123456789abcdef";
    char const high = digits[(mark >> 4) & 15];
    char const low = digits[mark & 15];
    auto const is = [](char byte, char digit) { return byte == digit || (digit >= 'a' && byte == digit - 32); };
    uint64_t found = 0;
    char const* at = bytes.data();
    char const* const end = at + bytes.size();
    while (at < end) {
        auto const* next = static_cast<char const*>(std::memchr(at, '\\', static_cast<size_t>(end - at)));
        if (next == nullptr) break;
        if (end - next >= 6 && next[1] == 'u' && next[2] == '0' && next[3] == '0' && is(next[4], high) &&
            is(next[5], low)) {
            ++found;
        }
        // An escaped backslash is passed over whole: its second one begins
        // no escape.
        at = next + (end - next >= 2 && next[1] == '\\' ? 2 : 1);
    }
    return found;
}

// The bytes `mark` in a string as written, and the JSON escapes of it
// (written "\u003c", a "<" is the same markup).
uint64_t occurrences(std::string_view bytes, char mark) { return plain(bytes, mark) + escaped(bytes, mark); }

// The walk of a body: each value in the part of the outermost object's
// member it stands in, and what the document's strings hold.
struct Walk {
    Census census;
    size_t stop = Census::unbounded;
    // census.values(), kept as it goes.
    size_t counted = 0;
    size_t depth = 0;
    Census::Part* part = &census.other;
    // A scratch buffer for member names written with escapes: a name is
    // decoded only up to its first difference, so the buffer holds one
    // name at the most.
    std::string buffer;
    // The next value is that of a member "data" inside the document (an
    // inline file).
    bool inlineFile = false;

    bool value()
    {
        inlineFile = false;
        return ++counted <= stop;
    }

    bool open(char bracket, char const*)
    {
        ++depth;
        ++(bracket == '[' ? part->arrays : part->objects);
        return value();
    }

    bool close(char const*)
    {
        if (depth > 0) --depth;
        // Past the outermost value: what follows is no member's.
        if (depth == 0) part = &census.other;
        return true;
    }

    bool scalar(std::string_view bytes)
    {
        ++part->scalars;
        part->scalarBytes = sum(part->scalarBytes, bytes.size());
        return value();
    }

    bool string(Walker::String const& string)
    {
        std::string_view const written = string.written();
        ++part->strings;
        part->stringBytes = sum(part->stringBytes, written.size());
        if (part == &census.document) {
            if (inlineFile) {
                census.inlineBytes = sum(census.inlineBytes, written.size());
            } else {
                uint64_t const tags = occurrences(written, '<');
                census.tags = sum(census.tags, tags);
                // Without a tag an "=" is no attribute (an address's query,
                // say).
                if (tags != 0) census.attributes = sum(census.attributes, occurrences(written, '='));
            }
        }
        return value();
    }

    bool member(Walker::String const& name)
    {
        inlineFile = false;
        // A member of the outermost object: its value belongs where its
        // name says, as the parse will read the name.
        if (depth == 1) {
            bool const document = named(name, "mime", buffer) || named(name, "body", buffer);
            part = named(name, "data", buffer) ? &census.data : document ? &census.document : &census.other;
        } else if (part == &census.document) {
            // Most names differ in their first byte.
            char const first = name.written().empty() ? '\0' : name.written()[0];
            inlineFile = (first == 'd' || first == '\\') && named(name, "data", buffer);
        }
        ++part->members;
        part->memberBytes = sum(part->memberBytes, name.written().size());
        return true;
    }
};

} // namespace

uint64_t Census::Part::values() const { return scalars + strings + arrays + objects; }

uint64_t Census::values() const { return data.values() + document.values() + other.values(); }

Census Census::count(char const* body, size_t size, size_t stop)
{
    Walk walk;
    walk.stop = stop;
    try {
        Walker::walk(body, size, walk);
    } catch (...) {
        // No memory for a name's escapes: what was counted by then counts.
    }
    return walk.census;
}
