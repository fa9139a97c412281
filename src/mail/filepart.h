#pragma once

#include "mime/contentdisposition.h"
#include "mime/contenttype.h"
#include "mime/object.h"

#include <optional>
#include <string>

// What a part of a message read as an attachment (Attachment) or an
// embedded item (Embedded) has in either case: a Content-Type that parses
// strictly, a Content-Disposition, and a file name (the disposition's
// "filename", else the type's "name"). The kinds check the disposition
// type and what else they need themselves.
//
// Views the part and its header texts (not owned): the part must outlive
// the object, and its header must not change meanwhile. Intentionally
// copyable. Used by one thread.

namespace Quillmere::Mail {

class FilePart {
public:
    FilePart(FilePart const&) = default;
    FilePart& operator=(FilePart const&) = default;
    virtual ~FilePart() = default;

    // The part.
    Mime::Object const* part() const { return _part; }

    // Its content type and disposition.
    Mime::ContentType const& contentType() const { return _contentType; }
    Mime::ContentDisposition const& disposition() const { return _disposition; }

    // The file name: the disposition's "filename" when not empty, else the
    // type's "name"; may be empty.
    std::string const& filename() const;

protected:
    // Reads the part's content fields. Throws the errors of the content-type
    // and content-disposition parsers (a missing field reads as empty, which
    // does not parse). REQUIRES: part is not null.
    explicit FilePart(Mime::Object const* part);

    // The checking form of that constructor: the fields, or nothing where
    // it throws. Throws nothing but std::bad_alloc. REQUIRES: part is not
    // null.
    static std::optional<FilePart> parse(Mime::Object const* part);

private:
    // The part with its content fields read already.
    FilePart(Mime::Object const* part, Mime::ContentType type, Mime::ContentDisposition disposition);

    Mime::Object const* _part;
    Mime::ContentType _contentType;
    Mime::ContentDisposition _disposition;
};

// Whether `part` reads as a `Kind` (a FilePart): `expected` when it does,
// the opposite when it does not. Never throws.
template <typename Kind>
bool readsAs(Mime::Object const& part, bool expected)
{
    try {
        Kind const kind(&part);
        return expected;
    } catch (...) {
        return !expected;
    }
}

} // namespace Quillmere::Mail
