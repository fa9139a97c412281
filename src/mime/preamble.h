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
// A view: points into the parsed or the caller's text (not owned), which
// must outlive it. Intentionally copyable; immutable.

namespace Quillmere::Mime {

class Part;

class Preamble : public String, public Encodable {
public:
    // An empty preamble.
    Preamble() = default;

    // `size` bytes at `data`, without a stored delimiter line.
    Preamble(char const* data, size_t size) : String(data, size) {}

    // The text before the part's delimiter, and that delimiter line.
    explicit Preamble(Part const& part);

    Preamble(Preamble const&) = default;
    Preamble& operator=(Preamble const&) = default;
    ~Preamble() override = default;

    // The first delimiter line as read.
    Boundary const& boundary() const { return _boundary; }

    using Encodable::encode;

    // The text with every line end made CR LF, ended with CR LF where it
    // does not end so; nothing for an empty text.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

private:
    Boundary _boundary;
};

// One process-wide empty preamble (made on first use, never changed).
Preamble const& empty_preamble();

} // namespace Quillmere::Mime
