#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The macros of SPF domain-specs: a macro-expand is "%{" letter, an optional
// digit transformer (1 to 128), an optional "r" and delimiter characters, and
// "}" ("%{ir}", "%{d2}", "%{l-}"), or one of the escapes "%%", "%_" and
// "%-". A macro-string is text with macro-expands in it.
//
// Parsing checks the syntax and keeps pointers into the parsed text, which
// its owner (the record's term list) keeps alive and unchanged for as long as
// the objects exist. Errors are std::runtime_error with fixed texts:
// "invalid opening bracket for macro", "macro closing bracket missing",
// "macro letter missing", "unrecognized macro", "digit transformer out of
// range", "invalid macro expand", "non-printable character in macro".
//
// Letters are s l o d i p h v (and c r t in explanations); an upper-case
// letter expands as its lower-case one and is then URL-escaped. Expansion
// never fails: the syntax was checked when parsing.
//
// Intentionally copyable (copies point into the same text). Expansion runs
// on the thread of the check's loop.

namespace Quillmere::Dns::Spf2 {
class Context;
class ValidatedDomains;
}

namespace Quillmere::Dns::Spf2::Macro {

class Expand {
public:
    // Parses the macro-expand at `text` (at its '%'). `explain` admits the
    // letters of explanation strings. Throws the errors above.
    // REQUIRES: `text` is NUL-terminated.
    Expand(char const* text, bool explain);
    virtual ~Expand() = default;

    // Whether the constructor would accept `text`; it never throws and reads
    // no further than the macro-expand itself.
    static bool valid(char const* text, bool explain) noexcept;

    char const* text() const { return _text; }
    // Characters of the macro-expand: 2 for the escapes.
    size_t size() const { return _size; }
    // The letter in lower case; '%', '_' or '-' for the escapes.
    char letter() const { return _letter; }
    // The digit transformer, 0 when none is written.
    size_t digits() const { return _digits; }
    bool reverse() const { return _reverse; }
    // Delimiter characters written before the closing brace.
    size_t delimiters() const { return _delimiters; }
    // Written in upper case: the expansion is URL-escaped.
    bool escaped() const { return _escaped; }
    // Expands to a validated name of the client (letter p).
    bool validated() const { return _letter == 'p'; }

    // Appends the expansion for the record of `domain`. `names` is the
    // client's validated-domain list, needed only by the letter p (without
    // it p gives "unknown").
    void expand(Context const& context, char const* domain, ValidatedDomains const* names, std::string& out) const;

    // Delivers the expansion to `callback` from the loop (the letter p after
    // the validated-domain list is complete), never from inside this call.
    // REQUIRES: the expand and `context` outlive the delivery.
    void evaluate(Context& context, char const* domain, std::function<void(char const*)> const& callback) const;

    // Applies the transformers (split at the delimiters, reverse, keep the
    // last `digits` parts, join with '.') to `value` and calls `callback` at
    // once with the result.
    void transform(std::string_view value, std::function<void(char const*)> const& callback) const;
    // The same, appending the result to `out`.
    void transform(std::string_view value, std::string& out) const;

private:
    char const* _text;
    size_t _size = 2;
    size_t _digits = 0;
    bool _reverse = false;
    size_t _delimiters = 0;
    char _letter = '%';
    bool _escaped = false;
};

class String {
public:
    // The empty string.
    String() = default;
    // Parses `size` characters of `text`: every one printable, every '%' the
    // start of a macro-expand that ends within them. Throws the errors above.
    // REQUIRES: `text` is NUL-terminated somewhere at or after `size`.
    String(char const* text, size_t size);
    virtual ~String() = default;

    char const* text() const { return _text; }
    size_t size() const { return _size; }
    std::vector<Expand> const& expands() const { return _expands; }
    // Some macro needs the validated-domain list.
    bool validated() const;

    // Appends the expansion (literal text as it is, each macro expanded).
    void expand(Context const& context, char const* domain, ValidatedDomains const* names, std::string& out) const;

private:
    char const* _text = "";
    size_t _size = 0;
    std::vector<Expand> _expands;
};

} // namespace Quillmere::Dns::Spf2::Macro
