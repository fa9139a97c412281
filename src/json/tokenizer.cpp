#include "json/tokenizer.h"

#include "json/function.h"
#include "json/reader.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quillmere::JSON {

namespace {

[[noreturn]] void extraneous(int offset)
{
    throw std::runtime_error("extraneous characters at offset " + std::to_string(offset));
}

[[noreturn]] void unfinished(int offset)
{
    throw std::runtime_error("unexpected end of JSON text at offset " + std::to_string(offset));
}

[[noreturn]] void tooDeep(int offset)
{
    throw std::runtime_error("JSON text nested too deeply at offset " + std::to_string(offset));
}

// What a byte outside strings and comments means to the measure of a text.
// The library reads strings in double or single quotes and comments in
// C and C++ style, and the count must delimit them exactly as it does: a
// quote or comment it misplaced could hide values from the count.
enum Kind : unsigned char { token, space, separator, opener, quote, slash };

constexpr std::array<Kind, 256> kinds = [] {
    std::array<Kind, 256> table{};
    table.fill(token);
    // The library skips what isspace() finds in the C locale.
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = space;
    for (unsigned char c : {']', '}', ',', ':'}) table[c] = separator;
    table['['] = opener;
    table['{'] = opener;
    table['"'] = quote;
    table['\''] = quote;
    table['/'] = slash;
    return table;
}();

// Past the unescaped `mark` that closes the string whose bytes begin at
// `at`, or `end` when it stays open. A quote is escaped when an odd run of
// backslashes stands before it; the runs looked back over lie between
// quotes, so every byte is looked at a bounded number of times.
char const* stringEnd(char const* at, char const* end, char mark)
{
    while (at < end) {
        auto const* found = static_cast<char const*>(std::memchr(at, mark, static_cast<size_t>(end - at)));
        if (found == nullptr) return end;
        char const* run = found;
        while (run > at && run[-1] == '\\') --run;
        if ((found - run) % 2 == 0) return found + 1;
        at = found + 1;
    }
    return end;
}

// Past the "*/" that closes the comment whose bytes begin at `at` (after
// its "/*"), or `end`. As in the library, the byte after a star is taken
// with it even when it is another star: "/* **/" is still open, "/* ***/"
// is closed.
char const* commentEnd(char const* at, char const* end)
{
    while (at < end) {
        auto const* star = static_cast<char const*>(std::memchr(at, '*', static_cast<size_t>(end - at)));
        if (star == nullptr || end - star < 2) return end;
        if (star[1] == '/') return star + 2;
        at = star + 2;
    }
    return end;
}

// Past the line break that ends the comment whose bytes begin at `at`
// (after its "//"), or `end`.
char const* lineEnd(char const* at, char const* end)
{
    auto const* found = static_cast<char const*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    return found == nullptr ? end : found + 1;
}

// Past the blanks and comments at `at`: where the library looks for the ':'
// that makes a string a member name.
char const* pastBlanks(char const* at, char const* end)
{
    while (at < end) {
        if (kinds[static_cast<unsigned char>(*at)] == space) {
            ++at;
        } else if (*at == '/' && end - at >= 2 && at[1] == '*') {
            at = commentEnd(at + 2, end);
        } else if (*at == '/' && end - at >= 2 && at[1] == '/') {
            at = lineEnd(at + 2, end);
        } else {
            break;
        }
    }
    return at;
}

// Whether the text holds JSON white space only, so that no value was begun.
bool blank(char const* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    }
    return true;
}

} // namespace

Tokenizer::Tokenizer() : Tokenizer(Cost()) {}

Tokenizer::Tokenizer(Cost bound) : _reader(std::make_unique<Reader>(maximumDepth)), _bound(bound) {}

Tokenizer::~Tokenizer() = default;

uint64_t Tokenizer::lookups() const { return _reader->lookups(); }

Value Tokenizer::parse(char const* text, size_t size) { return read(text, size, false); }

Value Tokenizer::strict(char const* text, size_t size) { return read(text, size, true); }

Value Tokenizer::read(char const* text, size_t size, bool strict)
{
    // An empty text is empty: nothing is read past the caller's bytes.
    if (text == nullptr || size == 0) return Value();
    // The library counts in int; a longer text is refused, never cut short.
    if (size > static_cast<size_t>(INT_MAX)) throw std::runtime_error("JSON text of " + std::to_string(size) + " bytes is too long");
    // Measured before anything is built: a refused text costs one pass.
    if (_bound.values != unbounded || _bound.comparisons != unbounded) {
        Cost const measured = cost(text, size, _bound);
        if (measured.values > _bound.values) {
            throw std::runtime_error("JSON text holds more than " + std::to_string(_bound.values) + " values");
        }
        if (measured.comparisons > _bound.comparisons) {
            throw std::runtime_error("JSON text holds objects of too many members: more than " +
                                     std::to_string(_bound.comparisons) + " member comparisons");
        }
    }

    int length = static_cast<int>(size);
    Value value;
    fjson_object* object = _reader->read(text, length);
    fjson_tokener_error state = _reader->error();
    // The parse result comes with a reference for us.
    if (object != nullptr) {
        Value parsed(object);
        function::put(object);
        if (state == fjson_tokener_success) value = std::move(parsed);
    }
    int consumed = _reader->offset();
    // The reader stops at the value that would go too deep, and leaves the
    // rest of the text unread.
    if (state == fjson_tokener_error_depth) tooDeep(consumed);

    if (state == fjson_tokener_continue) {
        if (consumed != length) extraneous(consumed);
        // A value that only the end of the text left open (a bare number)
        // is completed by one blank; anything still open stays null, or,
        // in the strict form, is refused unless the text held no value at
        // all.
        object = _reader->read(" ", 1);
        // JSON null is complete without an object.
        bool const complete = _reader->error() == fjson_tokener_success;
        if (object != nullptr) {
            Value parsed(object);
            function::put(object);
            if (complete) value = std::move(parsed);
        }
        if (strict && !complete && !blank(text, size)) unfinished(length);
        return value;
    }
    if (consumed != length) extraneous(consumed);
    if (state != fjson_tokener_success) throw std::runtime_error(function::tokener_error_desc(state));
    return value;
}

namespace {

// Walks the values of a text as the library delimits them (see
// Tokenizer::cost), telling `visitor` of each: open() for a '[' or '{',
// close() for a ']' or '}' that closes one, token(begin, end) for a run of
// bytes that are neither blanks nor one of []{},:"' (a number, a word, or a
// token the library refuses), and string(begin, end, name) for the bytes of
// a string between its quotes (to the end of the text when it stays open),
// `name` when a ':' follows it (a member name: the ':' is passed over). Each
// returns false to end the walk.
template <typename Visitor>
void scan(char const* text, size_t size, Visitor& visitor)
{
    if (text == nullptr) return;
    char const* at = text;
    char const* const end = text + size;
    while (at < end) {
        char const c = *at;
        switch (kinds[static_cast<unsigned char>(c)]) {
        case space: ++at; continue;
        case separator:
            ++at;
            if ((c == ']' || c == '}') && !visitor.close()) return;
            continue;
        case opener:
            ++at;
            if (!visitor.open(c)) return;
            continue;
        case quote: {
            char const* const begin = at + 1;
            at = stringEnd(begin, end, c);
            // Its bytes end before its closing quote (or, left open, at the
            // end of the text).
            char const* const last = at > begin && at[-1] == c ? at - 1 : at;
            char const* const next = pastBlanks(at, end);
            bool const name = next < end && *next == ':';
            if (name) at = next + 1;
            if (!visitor.string(begin, last, name)) return;
            continue;
        }
        case slash:
            if (end - at >= 2 && at[1] == '*') {
                at = commentEnd(at + 2, end);
                continue;
            }
            if (end - at >= 2 && at[1] == '/') {
                at = lineEnd(at + 2, end);
                continue;
            }
            break;
        case token: break;
        }
        // A run of token bytes (a slash that opens no comment among them:
        // the library refuses it), which counts once.
        char const* const begin = at;
        while (++at < end) {
            Kind const kind = kinds[static_cast<unsigned char>(*at)];
            if (kind == token) continue;
            if (kind == slash && !(end - at >= 2 && (at[1] == '*' || at[1] == '/'))) continue;
            break;
        }
        if (!visitor.token(begin, at)) return;
    }
}

// The measure of cost(): values, and the names each member name is
// compared with, by depth.
struct Costing {
    Tokenizer::Cost measured{0, 0};
    Tokenizer::Cost stop;
    size_t depth = 0;
    std::array<size_t, Tokenizer::maximumDepth> names{};

    bool value() { return ++measured.values <= stop.values; }
    bool open(char)
    {
        if (++depth <= names.size()) names[depth - 1] = 0;
        return value();
    }
    bool close()
    {
        if (depth > 0) --depth;
        return true;
    }
    bool token(char const*, char const*) { return value(); }
    bool string(char const* begin, char const* end, bool name)
    {
        if (!name) return value();
        // A member name: its member's value counts where it stands.
        if (depth == 0 || depth > names.size()) return true;
        size_t const weight = 1 + static_cast<size_t>(end - begin) / 256;
        size_t& before = names[depth - 1];
        // Saturating: the sum only needs to pass the stop.
        if (before > 0 && weight > (SIZE_MAX - measured.comparisons) / before) {
            measured.comparisons = SIZE_MAX;
        } else {
            measured.comparisons += before * weight;
        }
        ++before;
        return measured.comparisons <= stop.comparisons;
    }
};

// The count of census(): each value in the part of the outermost object's
// member it stands in.
struct Counting {
    Tokenizer::Census census;
    size_t stop;
    // census.values(), kept as it goes.
    size_t counted = 0;
    size_t depth = 0;
    Tokenizer::Census::Part* part = &census.other;

    bool value() { return ++counted <= stop; }
    bool open(char c)
    {
        ++depth;
        ++(c == '[' ? part->arrays : part->objects);
        return value();
    }
    bool close()
    {
        if (depth > 0) --depth;
        // Past the outermost value: what follows is no member's.
        if (depth == 0) part = &census.other;
        return true;
    }
    bool token(char const* begin, char const* end)
    {
        ++part->scalars;
        part->scalarBytes += static_cast<size_t>(end - begin);
        return value();
    }
    bool string(char const* begin, char const* end, bool name)
    {
        size_t const length = static_cast<size_t>(end - begin);
        if (!name) {
            ++part->strings;
            part->stringBytes += length;
            return value();
        }
        // A member of the outermost object: its value belongs where its
        // name says.
        if (depth == 1) {
            std::string_view const named(begin, length);
            part = named == "data" ? &census.data
                   : named == "mime" || named == "body" ? &census.document
                                                         : &census.other;
        }
        ++part->members;
        part->memberBytes += length;
        return true;
    }
};

} // namespace

Tokenizer::Cost Tokenizer::cost(char const* text, size_t size) { return cost(text, size, Cost()); }

Tokenizer::Cost Tokenizer::cost(char const* text, size_t size, Cost stop)
{
    Costing costing;
    costing.stop = stop;
    scan(text, size, costing);
    return costing.measured;
}

uint64_t Tokenizer::Census::Part::values() const { return scalars + strings + arrays + objects; }

uint64_t Tokenizer::Census::values() const { return data.values() + document.values() + other.values(); }

Tokenizer::Census Tokenizer::census(char const* text, size_t size, size_t stop)
{
    Counting counting;
    counting.stop = stop;
    scan(text, size, counting);
    return counting.census;
}

} // namespace Quillmere::JSON
