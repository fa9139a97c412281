#pragma once

#include "filter/buffersize.h"

// What the channel that will carry mail text accepts: whether 8-bit (UTF-8)
// text may appear unencoded, and how long lines may be. Every piece of the
// MIME model writes itself under one set.
//
// The two process-wide sets, standard() and utf8(), are built on first use
// and read-only afterwards, so they may be read from any thread. Other sets
// are plain values: intentionally copyable.

namespace Quillmere::Mime {

class ContentTransferEncoding;

class Capabilities {
public:
    // The defaults are those of standard().
    explicit Capabilities(bool eightbit = false, bool reencode = false,
                          Filter::BufferSize limits = Filter::BufferSize(998, 78))
        : eightbit(eightbit), reencode(reencode), limits(limits)
    {
    }
    Capabilities(Capabilities const&) = default;
    Capabilities& operator=(Capabilities const&) = default;
    virtual ~Capabilities() = default;

    // The set for a channel without 8-bit support: both flags false, lines
    // of at most 998 bytes, folded at 78 characters.
    static Capabilities const& standard();

    // The set for a channel that accepts UTF-8: 8-bit text allowed,
    // `reencode` false, the same limits.
    static Capabilities const& utf8();

    // Whether a body in this transfer encoding can be carried: always with
    // `eightbit`; otherwise only quoted-printable, base64 and 7bit.
    bool compatible(ContentTransferEncoding const& encoding) const;

    // True when 8-bit text (UTF-8) may be written without a transfer encoding
    // and header text may carry raw UTF-8.
    bool eightbit;

    // With `eightbit` also set, header lines that were read as all-ASCII are
    // rewritten through their structured writers instead of being copied.
    bool reencode;

    // The longest line allowed in bytes (998) and the fold width in
    // characters (78).
    Filter::BufferSize limits;
};

} // namespace Quillmere::Mime
