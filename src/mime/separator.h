#pragma once

#include "mime/contenttype.h"

#include <optional>
#include <string>

// What a multipart body is split on: the Content-Type of its header (read
// with the boundary requirement) and the delimiter pattern, "--" and the
// value of its "boundary" parameter.
//
// The type points into the header's text, which must outlive the
// separator; the pattern is its own. Intentionally copyable.

namespace Quillmere::Mime {

class Header;
class Param;

class Separator {
public:
    // Reads the first Content-Type field of `header`. Throws the errors of
    // ContentType, and "boundary missing for content-type: " and the value
    // when the type, multipart or not, has no boundary parameter.
    explicit Separator(Header const& header);

    // The checking form: the separator, or nothing where the constructor
    // throws. Throws nothing but std::bad_alloc.
    static std::optional<Separator> parse(Header const& header);

    Separator(Separator const&) = default;
    Separator& operator=(Separator const&) = default;
    virtual ~Separator() = default;

    // The content type read.
    ContentType const& type() const { return _type; }

    // "--" and the boundary.
    std::string const& pattern() const { return _pattern; }

private:
    // A type read and its boundary parameter.
    Separator(ContentType const& type, Param const& boundary);

    ContentType _type;
    std::string _pattern;
};

} // namespace Quillmere::Mime
