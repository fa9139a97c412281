#pragma once

#include "mime/contentdisposition.h"
#include "mime/contentid.h"
#include "mime/contenttype.h"
#include "mime/object.h"

#include <string>

// A part of a message seen as an embedded item (an inline image that the
// HTML refers to as "cid:"): a part with a Content-ID in angle brackets, a
// Content-Type that parses strictly and a Content-Disposition of type
// "inline". Its file name (the disposition's "filename", else the type's
// "name") may be empty.
//
// Views the part and its header texts (not owned), as Attachment; the
// identifier is a copy. Intentionally copyable. Used by one thread.

namespace Quillmere::Mail {

class Embedded {
public:
    // Reads the part's content fields. Throws std::runtime_error "Invalid
    // content-id: " and the raw value, the errors of the content-type and
    // content-disposition parsers, and "This is not an embedded object" for
    // another disposition type. REQUIRES: part is not null.
    explicit Embedded(Mime::Object const* part);

    Embedded(Embedded const&) = default;
    Embedded& operator=(Embedded const&) = default;
    virtual ~Embedded() = default;

    // The part.
    Mime::Object const* part() const { return _part; }

    // The identifier with its angle brackets ("cid:" form through cid()).
    Mime::ContentID const& id() const { return _id; }

    // Its content type and disposition.
    Mime::ContentType const& contentType() const { return _contentType; }
    Mime::ContentDisposition const& disposition() const { return _disposition; }

    // The file name, as Attachment's, possibly empty.
    std::string const& filename() const;

private:
    Mime::Object const* _part;
    Mime::ContentID _id;
    Mime::ContentType _contentType;
    Mime::ContentDisposition _disposition;
};

// Whether `part` reads as an embedded item: `expected` when it does, the
// opposite when it does not. Never throws.
bool checkEmbedded(Mime::Object const& part, bool expected);

} // namespace Quillmere::Mail
