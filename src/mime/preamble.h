#pragma once

#include "mime/boundary.h"
#include "mime/encodable.h"
#include "mime/string.h"

#include <cstddef>

// The text of a multipart body before its first delimiter line, and that
// first line as read (empty when the program set the preamble, or when the
// body held no delimiter at all). Readers ignore a preamble; the composer
// puts a note for readers without MIME support there.
//
// A preamble read from a body ends where the delimiter line begins, so the
// line end it ends with is the one before that line (RFC 2046 section
// 5.1.1); a preamble the program set is text in full, and its writer puts
// the delimiter's CR LF after it (see Body).
//
// A view: points into the parsed or the caller's text (not owned), which
// must outlive it. Intentionally copyable; immutable.

namespace Quillmere::Mime {

class Part;

class Preamble : public String, public Encodable {
public:
    // An empty preamble.
    Preamble() = default;

    // `size` bytes at `data` that the program sets, without a stored
    // delimiter line.
    Preamble(char const* data, size_t size) : String(data, size) {}

    // Read from a body: the text before the part's delimiter, and that
    // delimiter line (none for a part that no delimiter ends).
    explicit Preamble(Part const& part);

    Preamble(Preamble const&) = default;
    Preamble& operator=(Preamble const&) = default;
    ~Preamble() override = default;

    // The first delimiter line as read.
    Boundary const& boundary() const { return _boundary; }

    // The preamble was read from a body, not set by the program.
    bool read() const { return _read; }

    using Encodable::encode;

    // The text with every line end made CR LF, ended with CR LF where it
    // does not end so; nothing for an empty text.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same, with `end` false without the CR LF added at the end.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable, bool end) const;

private:
    Boundary _boundary;
    bool _read = false;
};

// One process-wide empty preamble (made on first use, never changed).
Preamble const& empty_preamble();

} // namespace Quillmere::Mime
