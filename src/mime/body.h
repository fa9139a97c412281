#pragma once

#include "mime/bodyiterator.h"
#include "mime/contenttransferencoding.h"
#include "mime/encodable.h"
#include "mime/epilogue.h"
#include "mime/preamble.h"
#include "mime/string.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

// The body of one MIME entity: its text, and when the entity's header is
// multipart also the structure read from that text, the preamble, the parts
// (each an Object with a header and a body of its own) and the epilogue.
//
// Reading (at construction): the transfer encoding in which the text is
// held is read from the header (7bit without one). When the header is
// multipart (Header::multipart()) the text is split at the delimiter lines
// of its boundary (see Part): the text before the first one is the
// preamble; every text between two delimiters is a part, even an empty one
// (an empty header and body); the text after the closing delimiter is the
// epilogue; a last part that no delimiter ends stays a part; a text without
// any delimiter is all preamble. Parts whose header is multipart are split
// in turn, to a depth of 100 levels; a deeper message is refused.
//
// Writing: a single part is translated from the encoding its text is held
// in to the one its header names (see Translator), and ends with CR LF
// (unless written as binary from another encoding). A multipart body is
// written as preamble, delimiter lines, parts and epilogue; delimiter lines
// read from the text are written again as they were when they still belong
// to the boundary, others are made anew ("--", the boundary, CR LF, with
// "--" before the CR LF for the closing one).
//
// The CR LF before a delimiter line belongs to that line (RFC 2046 section
// 5.1.1), so what stands before it depends on where the text came from:
// - a part or preamble read out of a multipart text ends where the line
//   began and holds that CR LF already: it is written as it stands (as the
//   part's encode() writes it), and gets CR LF only where its last line has
//   none;
// - any other part (added by the program, or one whose body the program
//   assigned, or a whole message's body moved into a part) and a preamble
//   the program set are content in full: written with no line end of their
//   own added, then always the delimiter's CR LF, so that a last line
//   break, or the lack of one, reads back as it was. Such a part that is
//   itself multipart ends with its closing delimiter line without its CR LF
//   or, when it has one, with its epilogue as it stands.
// Whether a body's text was read out of a multipart text travels with the
// text (copies, moves, swap). A part (or preamble) whose text holds a line
// that a reader would take for one of the body's delimiter lines is
// refused: writing throws rather than produce a message that reads back
// with other parts.
//
// Ownership: the text, the preamble and the epilogue are views into bytes
// the body does not own (the parsed message, or the caller's buffers),
// which must outlive it. The header that governs the body is not owned
// either and must outlive it. The parts, the preamble and the epilogue are
// held through shared pointers and may be shared with copies: a change to
// a shared part is seen by every body that holds it. Copyable and movable
// by construction (see the constructors), not assignable. Not thread-safe.

namespace Quillmere::Mime {

class Header;
class Object;

class Body : public String, public Encodable {
public:
    using Parts = BodyIterator::Parts;

    // Reads the body in `size` bytes at `data`, governed by `header`.
    // Throws FatalError and std::runtime_error for a part that cannot be
    // read (see Object), and std::runtime_error for nesting too deep.
    // REQUIRES: header is not null; both outlive the body.
    Body(Header const* header, char const* data, size_t size);

    // A body with the text, stored encoding, preamble, epilogue and parts of
    // `other` (shared, or taken over from a moved body), governed by
    // `header`. REQUIRES: header is not null and outlives the body.
    Body(Header const* header, Body const& other);
    Body(Header const* header, Body&& other);

    // The same body under the same header.
    Body(Body const&) = default;
    Body(Body&&) = default;
    Body& operator=(Body const&) = delete;
    Body& operator=(Body&&) = delete;
    ~Body() override;

    // The header that governs the body.
    Header const* header() const { return _header; }

    // The transfer encoding the text is held in.
    ContentTransferEncoding const& encoding() const { return _encoding; }

    // The parts, in order.
    Parts const& parts() const { return _parts; }

    // Iterators at the first part and past the last one.
    BodyIterator begin() const { return BodyIterator(_parts.begin()); }
    BodyIterator end() const { return BodyIterator(_parts.end()); }

    // Sets a new preamble or epilogue over `size` bytes at `data` (a view,
    // without a stored delimiter line); the NUL-terminated forms remove it
    // for a null text.
    Body& preamble(char const* data, size_t size);
    Body& preamble(char const* text);
    Body& epilogue(char const* data, size_t size);
    Body& epilogue(char const* text);

    // The preamble or epilogue, or the shared empty ones.
    Preamble const& preamble() const;
    Epilogue const& epilogue() const;

    // True without preamble, epilogue, parts and text.
    bool empty() const;

    // Adds a copy of `object` (or the object moved) as the last or the first
    // part. The new part has no stored delimiter line.
    Body& append(Object const& object);
    Body& append(Object&& object);
    Body& prepend(Object const& object);
    Body& prepend(Object&& object);

    // Adds the part itself (shared, not copied; a derived object keeps its
    // class) as the last or the first part. REQUIRES: part is not null.
    Body& append(std::shared_ptr<Object> part);
    Body& prepend(std::shared_ptr<Object> part);

    // Removes every part for which `predicate` is true; the others keep
    // their order.
    Body& remove(std::function<bool(std::shared_ptr<Object> const&)> const& predicate);

    // Drops preamble, epilogue and parts, empties the text and sets the
    // stored encoding to 7bit.
    void clear();

    // Exchanges the text, the parts and the stored encoding with `other`;
    // each body keeps its header, preamble and epilogue.
    void swap(Body& other);

    // Writes the text decoded from its stored encoding (the raw text of a
    // multipart body), without adding anything to it.
    void decode(Filter::Result* result) const;

    // Multipart: a byte of 0x80 or above in the preamble, the epilogue, or a
    // part's header or body. Single part: the text holds one while it is
    // held as 8bit or binary (never for the other encodings).
    bool eightbit() const;
    bool sevenbit() const { return !eightbit(); }

    // Whether the body can be written under `caps`: always with 8-bit text
    // allowed; a single part when the encoding its header names is
    // compatible (Capabilities::compatible); a multipart body when its
    // preamble and epilogue are 7-bit and every part is encodable.
    bool encodable(Capabilities const& caps) const override;

    // Multipart: the header's Content-Type gives a separator. Single part:
    // there are no parts, preamble or epilogue.
    bool valid() const;

    using Encodable::encode;

    // Writes the body (see above). Throws where a part cannot be written,
    // where the header's Content-Type gives no separator, and where a
    // part's text holds a delimiter line of the body; what was written
    // before stays written.
    size_t encode(Capabilities const& caps, Filter::Result* result, bool stable) const override;

protected:
    // Reads the parts of a multipart text.
    void split();

    // Writes the body as encode() does with `end` true; with `end` false as
    // the content of a part of the program's making, with no line end added
    // after it (see above).
    size_t write(Capabilities const& caps, Filter::Result* result, bool stable, bool end) const;

    Header const* _header;
    std::shared_ptr<Preamble> _preamble;
    std::shared_ptr<Epilogue> _epilogue;
    Parts _parts;
    ContentTransferEncoding _encoding;
    // The text was read out of a multipart text and runs up to the
    // delimiter line after it (or to that text's end): a line end it ends
    // with is the one before that line, not content.
    bool _delimited = false;
};

} // namespace Quillmere::Mime
