#pragma once

#include "mime/headerfield.h"
#include "mime/params.h"

#include <cstddef>
#include <optional>
#include <string>

// The value of a Content-Type field: a media type ("text/html") and its
// parameters (RFC 2045, with the RFC 2231 extensions of Params).
//
// Reading: white space before the type is skipped; the type runs up to a
// ";" or the end of the text and must hold exactly one "/" and otherwise
// only printable ASCII without blanks (so a blank before the ";" makes it
// invalid). An empty main type is accepted; an empty subtype only when a
// ";" follows it. The parameters are read from the text after the ";".
// With `strict`, a multipart type must carry a "boundary" parameter.
//
// Writing: the type as read, then "; " and each parameter. The LineLength
// form folds through a WordWrap of its own; the parameters never fold
// inside themselves.
//
// Ownership: the type and the parsed parameters point into the parsed
// text, which must outlive the value and its copies. Intentionally
// copyable; immutable while it is written, so several threads may write
// one.

namespace Quillmere::Mime {

class ContentType : public HeaderField {
public:
    // The media type: main type, "/" and subtype, as a view of the text.
    class Type {
    public:
        // Reads a type from the start of `size` bytes at `text`. Throws
        // std::runtime_error "no maintype in content-type", "invalid
        // content-type", "only one slash can be used in a content-type" and
        // "no subtype in content-type".
        Type(char const* text, size_t size);

        // The checking form: the type, or nothing where the constructor
        // throws. Never throws.
        static std::optional<Type> parse(char const* text, size_t size) noexcept;

        Type(Type const&) = default;
        Type& operator=(Type const&) = default;
        virtual ~Type() = default;

        // The first byte of the type, and its bytes (main type, slash and
        // subtype).
        char const* start() const { return _start; }
        size_t length() const { return _length; }

        // The first byte of the subtype, and its bytes.
        char const* subtype() const { return _subtype; }
        size_t subtypeLength() const { return _length - static_cast<size_t>(_subtype - _start); }

        // The offset in the text just after what the type took: after the
        // ";" that ended it, or the end of the text.
        size_t end() const { return _end; }

        // The type as a string ("text/html", as written).
        std::string text() const { return std::string(_start, _length); }

        // The main type, the subtype, or the whole type equals `name`
        // (same length, ASCII case ignored).
        bool main(char const* name) const;
        bool sub(char const* name) const;
        bool equals(char const* name) const;
        bool equals(std::string const& name) const;

    private:
        Type() = default;

        // Reads a type into `type`: null, or the text of the constructor's
        // error.
        static char const* read(char const* text, size_t size, Type& type) noexcept;

        char const* _start = nullptr;
        char const* _subtype = nullptr;
        size_t _length = 0;
        size_t _end = 0;
    };

    // Reads a value from `size` bytes at `text`. Throws the errors of Type
    // and, with `strict`, "boundary missing for content-type: " and the
    // text, for a multipart type without a boundary.
    ContentType(char const* text, size_t size, bool strict);

    // The checking form: the value, or nothing where the constructor
    // throws. Throws nothing but std::bad_alloc.
    static std::optional<ContentType> parse(char const* text, size_t size, bool strict);

    ContentType(ContentType const&) = default;
    ContentType& operator=(ContentType const&) = default;
    ~ContentType() override = default;

    // The media type.
    Type const& type() const { return _type; }

    // The parameters; the composer adds "name" and "boundary" through the
    // changeable form.
    Params const& params() const { return _params; }
    Params& params() { return _params; }

    // A file name for a part of this type that has none ("index.html" for
    // text/html, "image.png" for image/png, ...), or null.
    char const* defaultName() const;

    using Encodable::encode;

    // The type as read, then the parameters' Result form.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same, folded through a WordWrap of its own on `out`.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

private:
    // A read type and the parameters after it.
    ContentType(Type const& type, char const* text, size_t size);

    // Whether `strict` reading refuses the value: a multipart type
    // without a boundary.
    bool missesBoundary() const;

    Type _type;
    Params _params;
};

} // namespace Quillmere::Mime
