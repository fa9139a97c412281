#pragma once

// The output flags of a conversion: the unsigned value handed to
// Element::prepare and kept by every generator. The service builds with 0,
// or with 8 (lenient) when a request asks for force; the other bits ask for
// the other forms of output.

namespace Quillmere::Responsive::OutputFlags {

// The head carries the readable text of the built-in stylesheet, and the HTML
// text is written formatted.
inline constexpr unsigned readable = 1;

// The stylesheet is not inlined into the elements; the head carries all of it.
inline constexpr unsigned notInlined = 2;

// Pictures are embedded in the message instead of linked (by the image,
// video, share and follow blocks only in mail output, without bit 64; by
// the html block whatever bit 64 says), and the HTML creation adds the
// tracking pixel whether or not the document has images. One bit asks for
// both: output that carries its pictures along is tracked always.
inline constexpr unsigned embed = 4;

// Lenient personalisation: a template that fails gives its source text, and
// the HTML and MIME parts are made even when problems were collected.
inline constexpr unsigned lenient = 8;

// The head carries the whole stylesheet even where a version has a separate
// media-query text.
inline constexpr unsigned fullStylesheet = 16;

// Every block's row table carries "data-type" with the block's type().
inline constexpr unsigned typeAttribute = 32;

// The web version of a message: mail-only blocks are left out, web-only
// blocks kept, no attachments added.
inline constexpr unsigned webVersion = 64;

} // namespace Quillmere::Responsive::OutputFlags
