#pragma once

#include "mime/contenttype.h"

#include <string>

// The Content-Type of a new multipart level: "multipart/" and a subtype,
// with a fresh random boundary parameter. Made on the stack, handed to
// Header::set(ContentType const&) and dropped.
//
// The content type views the object's own text, so the object is neither
// copyable nor movable. Used by one thread.

namespace Quillmere::Mail {

class MultipartType {
public:
    // "multipart/" and `subtype`, with a new boundary. Throws the errors of
    // the content-type parser for a subtype that makes no media type.
    // REQUIRES: subtype is not null.
    explicit MultipartType(char const* subtype);

    MultipartType(MultipartType const&) = delete;
    MultipartType& operator=(MultipartType const&) = delete;
    virtual ~MultipartType() = default;

    // The field value.
    Mime::ContentType const& contentType() const { return _contentType; }
    operator Mime::ContentType const&() const { return _contentType; }

private:
    std::string _typeText;
    Mime::ContentType _contentType;
};

} // namespace Quillmere::Mail
