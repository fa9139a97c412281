#pragma once

#include "mime/capabilities.h"

#include <cstddef>
#include <string>

namespace Quillmere::Filter {
class Result;
class LineLength;
class WordWrap;
} // namespace Quillmere::Filter

// The interface through which every piece of the MIME model (an entity, a
// header, a header line, a body, a structured header value, a parameter, an
// address) writes itself as mail text into a filter chain, under a set of
// capabilities.
//
// Which encode() a class overrides decides how it is written:
// - a class always written on one line overrides only the Result form, and
//   so ignores the line position;
// - a class that folds its text overrides the LineLength form and builds a
//   WordWrap of its own on the given output;
// - a class written as part of a larger folded value overrides the WordWrap
//   form and writes its pieces straight into the caller's WordWrap, so that
//   the whole value folds as one.
// A class that overrides one form brings the others back into view with
// `using Encodable::encode;`.
//
// Every encode() returns the byte count of the filter chain. Its `stable`
// argument is the chain's flag for the object's own text: true promises that
// the object outlives the sink, so that the sink may keep pointers into the
// object's text; a writer that encodes a temporary object passes false, and
// every object passes the flag on to the parts it writes.
//
// Objects are immutable while they are written (apart from caches of their
// own), so several threads may write the same object into chains of their
// own when the class says it keeps no cache.

namespace Quillmere::Mime {

class Encodable {
public:
    virtual ~Encodable() = default;

    // Writes the object's text into `out`. REQUIRES: out is not null.
    virtual size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const = 0;

    // The same, for an output that knows its place in the current line; the
    // default writes the Result form into it.
    virtual size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const;

    // The same, for an output that is already folding; the default writes
    // the LineLength form into it.
    virtual size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const;

    // Whether the object can be written unchanged under `caps`; the default
    // answers true.
    virtual bool encodable(Capabilities const& caps) const;

    // The object's text (the Result form, so not folded unless that form
    // folds by itself) under Capabilities::utf8() when `utf8` is true, else
    // under Capabilities::standard().
    virtual std::string str(bool utf8) const;

    // The same as str(true).
    virtual operator std::string() const;
};

// The holder through which an object's text is collected into a string.
// Intentionally copyable.
class ToString {
public:
    ToString() = default;
    ToString(ToString const&) = default;
    ToString& operator=(ToString const&) = default;
    virtual ~ToString() = default;

    // Writes `object` under `caps` (with `stable` true) and returns the text.
    std::string str(Encodable const& object, Capabilities const& caps);

private:
    std::string _text;
};

} // namespace Quillmere::Mime
