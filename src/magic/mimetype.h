#pragma once

#include "magic/cookie.h"

#include <cstddef>
#include <string>

// The MIME type of a file, a descriptor or a buffer, cleaned for use in a
// header: libmagic's parameters are cut off, and the answer is never empty.
//
// The constructors that know a file name first look at a small table of
// extensions (".js", ".html", ".css", compared without case), which wins over
// libmagic; the others ask libmagic only. When neither gives an answer the type
// is "application/octet-stream".
//
// Immutable after construction; intentionally copyable. Holds no reference to
// the cookie it was made with.

namespace Quillmere::Magic {

class MimeType {
public:
    // The table's type for `filename`, else libmagic's answer for that file.
    MimeType(Cookie& cookie, char const* filename);

    // libmagic's answer for the open descriptor `fd`.
    MimeType(Cookie& cookie, int fd);

    // libmagic's answer for `size` bytes at `data`.
    MimeType(Cookie& cookie, char const* data, std::size_t size);

    // The table's type for `filename`, else libmagic's answer for the bytes;
    // the file itself is never opened.
    MimeType(Cookie& cookie, char const* filename, void const* data, std::size_t size);

    virtual ~MimeType() = default;

    // The detected type, for example "image/png".
    std::string const& type() const { return _type; }
    operator std::string const&() const { return _type; }

protected:
    // Stores `text` (libmagic's answer or the table's type): the text up to
    // its first ';', without the white space before it, or the whole text when
    // it has no ';'. Null, or a text that is no media type (libmagic's error
    // texts), gives "application/octet-stream".
    void assign(char const* text);

private:
    std::string _type;
};

} // namespace Quillmere::Magic
