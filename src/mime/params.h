#pragma once

#include "mime/encodable.h"
#include "mime/param.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The parameter list after the media type of a Content-Type field or the
// disposition type of a Content-Disposition field: "; name=value" pairs,
// with tokens, quoted strings, comments between parameters, RFC 2231
// extended values (decoded to UTF-8) and continuations (joined into one
// parameter, added after the others).
//
// Reading never fails as a whole: a parameter that does not parse is
// dropped up to the next ";", and the list ends at the first byte after a
// parameter that is neither white space, a comment nor ";". Writing puts
// "; " before every parameter, each in the form Param chooses.
//
// Ownership: the parameters are shared between copies of a list; set()
// replaces a parameter rather than changing it, so a copy is not changed by
// the other's set(). Parsed parameters point into the parsed text, which
// must outlive the list. Intentionally copyable; not thread-safe while
// changed.

namespace Quillmere::Mime {

class Params : public Encodable {
public:
    // An empty list.
    Params() = default;

    // Parses the list in `size` bytes at `data`; `strict` is handed to each
    // parameter (the content fields pass true).
    Params(char const* data, size_t size, bool strict);

    Params(Params const&) = default;
    Params& operator=(Params const&) = default;
    ~Params() override = default;

    // The parameters, in text order (joined continuations last).
    std::vector<std::shared_ptr<Param>> const& params() const { return _params; }

    // The first parameter named `name` (ASCII case ignored), or empty.
    std::shared_ptr<Param> parameter(char const* name) const;

    // The value of parameter(name), or empty_string().
    std::string const& get(char const* name) const;

    // Gives the first parameter named `name` the value (in place), or adds
    // the parameter at the end. Returns false, with the list unchanged,
    // when `name` is not a plain key ("invalid key").
    bool set(char const* name, char const* value);
    bool set(char const* name, std::string const& value);

    using Encodable::encode;

    // "; " and each parameter's Result form, in order.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // "; " and each parameter's LineLength form (into a WordWrap, whatever
    // the static type of `out`, as in the WordWrap form).
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // "; " and each parameter's WordWrap form: the wrap may fold between
    // parameters and between the pieces of one, never inside a piece.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

private:
    template <typename Output>
    size_t write(Capabilities const& caps, Output* out, bool stable) const;

    std::vector<std::shared_ptr<Param>> _params;
};

} // namespace Quillmere::Mime
