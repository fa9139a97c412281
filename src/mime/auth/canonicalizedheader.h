#pragma once

#include "mime/auth/dkimheaderfields.h"
#include "mime/capabilities.h"

#include "filter/result.h"

#include <cstddef>
#include <string>

// The canonical header text that a DKIM or ARC signature signs (RFC 6376
// section 3.4): the selected header fields in the order they are to be
// signed, then the signature field itself with an empty b= value and no
// line end after it. The signer and the verifiers add the fields; this
// class writes each in its canonical form straight into one growing text.
//
// - simple: a field exactly as the message holds it (Line::encode under the
//   capabilities: copied with its line ends made CR LF, or re-encoded when
//   the capabilities ask for it), its final CR LF included;
// - relaxed: the field's name in lower case, ":", and the value unfolded,
//   every run of blanks and tabs made one blank, with no white space around
//   the colon and none at the end; then CR LF. Only blanks and tabs are
//   white space (and CR and LF, which unfolding removes); other control
//   bytes are kept.
//
// Owns its text and list of names. Not copyable (a text under construction
// has one owner), movable. Not thread-safe.

namespace Quillmere::Mime {

class Line;

class CanonicalizedHeader {
public:
    // The sink that writes the relaxed form of one header field into a
    // caller's string. One sink is made for each field, so that every field
    // starts in its name. Does not own the string, which must outlive it.
    class Relaxed : public Filter::Result {
    public:
        // REQUIRES: target is not null and outlives the sink.
        explicit Relaxed(std::string* target) : _target(target) {}

        using Filter::Result::append;

        // Appends the relaxed form of the bytes; returns `size`.
        size_t append(char const* data, size_t size, bool stable) override;

    private:
        // 0 in the field name, 1 after the colon, 2 in a word of the value,
        // 3 after white space in the value.
        int _state = 0;
        std::string* _target;
    };

    // An empty text for fields written under `capabilities`, simple or
    // relaxed.
    CanonicalizedHeader(Capabilities const& capabilities, bool simple);

    CanonicalizedHeader(CanonicalizedHeader const&) = delete;
    CanonicalizedHeader& operator=(CanonicalizedHeader const&) = delete;
    CanonicalizedHeader(CanonicalizedHeader&&) = default;
    CanonicalizedHeader& operator=(CanonicalizedHeader&&) = default;
    virtual ~CanonicalizedHeader() = default;

    // Adds one selected field, ending with CR LF, and records its name as
    // the message spells it. Throws the errors of Line::encode (a field that
    // cannot be written under the capabilities); nothing is added then.
    void add(Line const& line);

    // Adds a field the signer made itself ("Name:value", no line end), such
    // as the other fields of a new ARC set, which are not in the header
    // yet: taken as it stands and given CR LF for simple canonicalization,
    // in relaxed form for relaxed. Counted; its name is not recorded.
    void add(char const* data, size_t size);

    // Adds the signature field (its name, ":" and its value with b= empty)
    // in canonical form, with no line end after it; the field is neither
    // counted nor recorded. Throws as add() does.
    void close(Line const& line);

    // The same for field text the signer made itself ("DKIM-Signature: ...
    // b="), taken as it stands for simple canonicalization.
    void close(char const* data, size_t size);

    // The canonical text so far.
    std::string const& text() const { return _text; }

    // The number of fields added.
    size_t count() const { return _count; }

    // The names of the fields added, in order, spelled as in the message.
    DkimHeaderFields const& fields() const { return _fields; }

    // True for simple, false for relaxed canonicalization.
    bool simple() const { return _simple; }

    // The capabilities under which fields are written.
    Capabilities const& capabilities() const { return _capabilities; }

private:
    // Appends the field's canonical form (with its line end for simple).
    void write(Line const& line);

    Capabilities _capabilities;
    size_t _count = 0;
    std::string _text;
    bool _simple;
    DkimHeaderFields _fields;
};

} // namespace Quillmere::Mime
