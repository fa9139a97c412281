#pragma once

#include "mime/encodable.h"
#include "mime/internal.h"

#include <cstddef>
#include <string>

// The display name of a mailbox or the name of a group (an RFC 5322
// phrase): words, quoted strings and dots, read into one UTF-8 text. Quoted
// strings are unquoted, RFC 2047 encoded words decoded (the white space
// between two encoded words vanishes), comments dropped and the white space
// between words reduced to one space. A byte that starts no word ("<",
// "@", ":", "," and the like) ends the name.
//
// Written back as the phrase itself when it is made of phrase characters,
// as a quoted string when it holds other printable characters, and as
// RFC 2047 encoded words when it holds UTF-8 under capabilities without
// 8-bit text, when it holds control characters, when it holds "=?" (which
// readers would take for an encoded word, bare or quoted), or (in the
// folding forms) when it has a stretch without white space too long to fit
// a line.
//
// Owns its value. A value: intentionally copyable; immutable after
// construction, so several threads may write one.

namespace Quillmere::Mime {

class DisplayName : public Encodable {
public:
    // An empty name.
    DisplayName() = default;

    // Parses the phrase at the start of `size` bytes at `data`. Throws the
    // errors of an unfinished comment or quoted string.
    DisplayName(char const* data, size_t size);

    // Takes the program's own text: each run of white space becomes one
    // space (also at the start and at the end); nothing else changes.
    explicit DisplayName(Internal const& text);

    DisplayName(DisplayName const&) = default;
    DisplayName& operator=(DisplayName const&) = default;
    ~DisplayName() override = default;

    // The name as UTF-8 text.
    std::string const& value() const { return _value; }

    // The bytes the parser took (0 for the program's own text).
    size_t consumed() const { return _consumed; }

    // The longest stretch of the name without white space, as measured
    // while parsing (0 for the program's own text).
    size_t longest() const { return _longest; }

    // Straight into `out`; encoded words there have no line limit.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // Through a WordWrap of its own on `out`; encoded words go straight into
    // `out`, folded at the line width of `caps`.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // Into the caller's WordWrap, which may fold the name at its spaces;
    // encoded words start at the column it reports.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

private:
    // How the value may be written.
    enum class Form { Bare, Quoted, Encoded };

    // The form under `caps`; `folding` for the WordWrap and LineLength
    // forms, which also look at longest().
    Form form(Capabilities const& caps, bool folding) const;

    // Writes the quoted form.
    size_t quote(Filter::Result* out, bool stable) const;

    // The same into a WordWrap, which may fold at a single blank inside the
    // quotes (unfolding gives the blank back) but gets runs of blanks as
    // literals, so that they are neither folded nor collapsed.
    size_t quote(Filter::WordWrap* out, bool stable) const;

    // Writes encoded words, `used` characters being on the line already.
    size_t encodeWords(Filter::Result* out, size_t used, size_t width, bool stable) const;

    std::string _value;
    size_t _consumed = 0;
    size_t _longest = 0;
};

} // namespace Quillmere::Mime
