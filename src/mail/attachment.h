#pragma once

#include "mime/contentdisposition.h"
#include "mime/contenttype.h"
#include "mime/object.h"

#include <string>

// A part of a message seen as an attachment: a part with a Content-Type
// that parses strictly, a Content-Disposition of type "attachment" or
// "inline", and a file name (the disposition's "filename", else the
// type's "name"). Used to recognise the attachments of a message read from
// text and to pick the ones to remove.
//
// Views the part and its header texts (not owned): the part must outlive
// the object, and its header must not change meanwhile. Intentionally
// copyable. Used by one thread.

namespace Quillmere::Mail {

class Attachment {
public:
    // Reads the part's content fields. Throws the errors of the content-type
    // and content-disposition parsers (a missing field reads as empty, which
    // does not parse), std::runtime_error "This is not an attachment" for
    // another disposition type and "Attachment without a filename" when
    // neither name is given. REQUIRES: part is not null.
    explicit Attachment(Mime::Object const* part);

    Attachment(Attachment const&) = default;
    Attachment& operator=(Attachment const&) = default;
    virtual ~Attachment() = default;

    // The part.
    Mime::Object const* part() const { return _part; }

    // Its content type and disposition.
    Mime::ContentType const& contentType() const { return _contentType; }
    Mime::ContentDisposition const& disposition() const { return _disposition; }

    // The file name: the disposition's "filename" when not empty, else the
    // type's "name"; never empty.
    std::string const& filename() const;

private:
    Mime::Object const* _part;
    Mime::ContentType _contentType;
    Mime::ContentDisposition _disposition;
};

// Whether `part` reads as an attachment: `expected` when it does, the
// opposite when it does not. Never throws.
bool checkAttachment(Mime::Object const& part, bool expected);

} // namespace Quillmere::Mail
