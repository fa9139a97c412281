#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// One pass over the values of a JSON text that builds nothing: each value
// and each member name is handed to a visitor as the library delimits it
// (json/tokenizer.h, cost()), strings with their bytes as written and, on
// demand, their contents as a parse reads them. For callers that want to
// know what a text holds before (or instead of) parsing it; the walk knows
// nothing of what the text means.
//
// Strings (in double or single quotes, a backslash escaping the byte after
// it) and comments ("/* */", "//" to the line's end) are delimited as the
// library delimits them; one left open runs to the end of the text. Outside
// strings and comments, every "[" and "{" opens a value and every "]" and
// "}" closes one, every run of bytes that are neither blanks nor one of
// []{},:"' is a scalar (a number, true, false, null, or a token the library
// refuses), and every string is a value unless the next byte after it that
// is neither a blank nor in a comment is ":" (a member name, whose ":" is
// passed over). Commas are passed over. The walk does not check the
// grammar: a text the parse refuses is walked all the same, as far as it
// goes, so that what it counts is never below what a parse builds of any
// prefix of the text.
//
// Strings are not decoded unless the caller asks (String::read() and
// name()): a string without escapes reads as it is written, and one with
// escapes is decoded into a buffer of the caller's.
//
// Stateless; the text must outlive what the walk hands out (views into it).
// Any number of walks may run at once on distinct threads.

namespace Quillmere::JSON {

class Walker {
public:
    // A string of a text as the walk meets it: a value, or a member's name.
    // Refers to the text, which must outlive it. Intentionally copyable.
    class String {
    public:
        // The string whose bytes between the quotes are `written`, closed
        // by its quote or not (left open at the end of the text).
        String(std::string_view written, bool closed) : _written(written), _closed(closed) {}

        // Its bytes between its quotes as written (to the end of the text
        // when it stays open).
        std::string_view written() const { return _written; }

        // Its bytes with its quotes as they stand in the text (no closing
        // one when it stays open).
        std::string_view quoted() const { return {_written.data() - 1, _written.size() + (_closed ? 2 : 1)}; }

        // Whether it holds an escape; without one, it reads as written.
        bool escaped() const { return std::memchr(_written.data(), '\\', _written.size()) != nullptr; }

        // Its contents as a parse reads a string value (see decode()): its
        // written bytes where it holds no escape, else the decoded bytes,
        // put into `buffer` (which the caller may reuse from string to
        // string; the view is valid until the buffer changes).
        std::string_view read(std::string& buffer) const;

        // The name a parse reads of it as a member's name: read() cut at
        // its first NUL (the library keeps names as C strings).
        std::string_view name(std::string& buffer) const;

    private:
        std::string_view _written;
        bool _closed;
    };

    // Walks the `size` bytes at `text` (null walks nothing), telling
    // `visitor` of each piece in the order of the text:
    //   bool open(char bracket, char const* at): a "[" or "{" at `at`;
    //   bool close(char const* at): a "]" or "}" at `at`;
    //   bool scalar(std::string_view bytes): a run of token bytes;
    //   bool string(String const& value): a string that is a value;
    //   bool member(String const& name): a member's name.
    // Each returns false to end the walk there.
    template <typename Visitor>
    static void walk(char const* text, size_t size, Visitor& visitor);

    // Replaces the content of `out` by the contents a parse reads of a
    // string whose bytes between the quotes are `written`: \" \\ \/ and
    // \b \f \n \r \t as the bytes they stand for, \u and four hex digits as
    // the code point in UTF-8, a high surrogate and a low one that follows
    // in its own escape joined, and a surrogate alone as U+FFFD, as the
    // library reads them. At an escape the parse refuses (another letter, a
    // \u without four hex digits, a text that ends inside one) the decoding
    // ends: what was read before it stands.
    static void decode(std::string_view written, std::string& out);
};

namespace Internal {

// What a byte outside strings and comments means to the walk. The library
// reads strings in double or single quotes and comments in C and C++
// style, and the walk must delimit them exactly as it does: a quote or
// comment it misplaced could hide values from whoever counts them.
enum WalkKind : unsigned char { token, space, separator, opener, quote, slash };

inline constexpr std::array<WalkKind, 256> walkKinds = [] {
    std::array<WalkKind, 256> table{};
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

inline WalkKind walkKind(char c) { return walkKinds[static_cast<unsigned char>(c)]; }

// Past the unescaped `mark` that closes the string whose bytes begin at
// `at`, or `end` when it stays open. A quote is escaped when an odd run of
// backslashes stands before it; the runs looked back over lie between
// quotes, so every byte is looked at a bounded number of times.
inline char const* stringEnd(char const* at, char const* end, char mark)
{
    while (at < end) {
        auto const* found = static_cast<char const*>(std::memchr(at, mark, static_cast<size_t>(end - at)));
        if (found == nullptr) return end;
        char const* run = found;
        while (run > at && run[-1] == '\\') --run;
        if (((found - run) & 1) == 0) return found + 1;
        at = found + 1;
    }
    return end;
}

// Past the "*/" that closes the comment whose bytes begin at `at` (after
// its "/*"), or `end`. As in the library, the byte after a star is taken
// with it even when it is another star: "/* **/" is still open, "/* ***/"
// is closed.
inline char const* commentEnd(char const* at, char const* end)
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
inline char const* lineEnd(char const* at, char const* end)
{
    auto const* found = static_cast<char const*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    return found == nullptr ? end : found + 1;
}

// Past the blanks and comments at `at`: where the library looks for the ':'
// that makes a string a member name.
inline char const* pastBlanks(char const* at, char const* end)
{
    while (at < end) {
        if (walkKind(*at) == space) {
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

} // namespace Internal

template <typename Visitor>
void Walker::walk(char const* text, size_t size, Visitor& visitor)
{
    using namespace Internal;
    if (text == nullptr) return;
    char const* at = text;
    char const* const end = text + size;
    while (at < end) {
        char const c = *at;
        switch (walkKind(c)) {
        case space: ++at; continue;
        case separator:
            ++at;
            if ((c == ']' || c == '}') && !visitor.close(at - 1)) return;
            continue;
        case opener:
            ++at;
            if (!visitor.open(c, at - 1)) return;
            continue;
        case quote: {
            char const* const begin = at + 1;
            at = stringEnd(begin, end, c);
            // Its bytes end before its closing quote (or, left open, at the
            // end of the text).
            bool const closed = at > begin && at[-1] == c;
            String const string(std::string_view(begin, static_cast<size_t>((closed ? at - 1 : at) - begin)), closed);
            char const* const next = pastBlanks(at, end);
            if (next < end && *next == ':') {
                at = next + 1;
                if (!visitor.member(string)) return;
            } else if (!visitor.string(string)) {
                return;
            }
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
            WalkKind const kind = walkKind(*at);
            if (kind == token) continue;
            if (kind == slash && !(end - at >= 2 && (at[1] == '*' || at[1] == '/'))) continue;
            break;
        }
        if (!visitor.scalar(std::string_view(begin, static_cast<size_t>(at - begin)))) return;
    }
}

} // namespace Quillmere::JSON
