#pragma once

#include "mime/headerfield.h"
#include "mime/params.h"

#include <cstddef>
#include <optional>
#include <string>

// The value of a Content-Disposition field (RFC 2183): a disposition type
// ("attachment", "inline") and its parameters ("filename", ...).
//
// Reading: white space before the type is skipped; the type runs up to a
// ";" or the end of the text and holds only ASCII letters, digits and
// hyphens. The parameters are read from the text after the ";". Writing
// mirrors ContentType: the type as read, then "; " and each parameter; the
// LineLength form folds through a WordWrap of its own.
//
// Ownership: the type and the parsed parameters point into the parsed
// text, which must outlive the value and its copies. Intentionally
// copyable; immutable while it is written.

namespace Quillmere::Mime {

class ContentDisposition : public HeaderField {
public:
    // The disposition type, as a view of the text.
    class Setting {
    public:
        // Reads the type from the start of `size` bytes at `text`. Throws
        // std::runtime_error "no content-disposition value" (nothing before
        // the ";" or the end) and "invalid content-disposition".
        Setting(char const* text, size_t size);

        // The checking form: the type, or nothing where the constructor
        // throws. Never throws.
        static std::optional<Setting> parse(char const* text, size_t size) noexcept;

        Setting(Setting const&) = default;
        Setting& operator=(Setting const&) = default;
        virtual ~Setting() = default;

        // The first byte of the type and its bytes.
        char const* start() const { return _start; }
        size_t length() const { return _length; }

        // The offset just after what the type took: after the ";" that
        // ended it, or the end of the text.
        size_t end() const { return _end; }

        // The type as a string, as written.
        std::string text() const { return std::string(_start, _length); }

        // The type equals `name` (same length, ASCII case ignored).
        bool equals(char const* name) const;

    private:
        Setting() = default;

        // Reads a type into `setting`: null, or the text of the
        // constructor's error.
        static char const* read(char const* text, size_t size, Setting& setting) noexcept;

        char const* _start = nullptr;
        size_t _length = 0;
        size_t _end = 0;
    };

    // Reads a value from `size` bytes at `text`. Throws the errors of
    // Setting.
    ContentDisposition(char const* text, size_t size);

    // The checking form: the value, or nothing where the constructor
    // throws. Throws nothing but std::bad_alloc.
    static std::optional<ContentDisposition> parse(char const* text, size_t size);

    ContentDisposition(ContentDisposition const&) = default;
    ContentDisposition& operator=(ContentDisposition const&) = default;
    ~ContentDisposition() override = default;

    // The disposition type.
    Setting const& setting() const { return _setting; }

    // The parameters; the composer adds "filename" through the changeable
    // form.
    Params const& params() const { return _params; }
    Params& params() { return _params; }

    using Encodable::encode;

    // The type as read, then the parameters' Result form.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same, folded through a WordWrap of its own on `out`.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

private:
    // A read type and the parameters after it.
    ContentDisposition(Setting const& setting, char const* text, size_t size);

    Setting _setting;
    Params _params;
};

} // namespace Quillmere::Mime
