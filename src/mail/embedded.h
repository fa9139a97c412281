#pragma once

#include "mail/filepart.h"
#include "mime/contentid.h"

#include <optional>

// A part of a message seen as an embedded item (an inline image that the
// HTML refers to as "cid:"): a FilePart with a Content-ID in angle brackets
// and a Content-Disposition of type "inline". Its file name may be empty.
//
// Views the part as FilePart does; the identifier is a copy. Intentionally
// copyable. Used by one thread.

namespace Quillmere::Mail {

class Embedded : public FilePart {
public:
    // Reads the part's Content-ID, then its content fields. Throws
    // std::runtime_error "Invalid content-id: " and the raw value, the
    // errors of FilePart, and "This is not an embedded object" for another
    // disposition type. REQUIRES: part is not null.
    explicit Embedded(Mime::Object const* part);

    // The checking form of that constructor: the item, or nothing where it
    // throws. Throws nothing but std::bad_alloc. REQUIRES: part is not
    // null.
    static std::optional<Embedded> parse(Mime::Object const* part);

    // The identifier with its angle brackets ("cid:" form through cid()).
    Mime::ContentID const& id() const { return _id; }

private:
    // The identifier is read before the base's fields, so that a part with
    // none is refused for that first.
    Embedded(Mime::Object const* part, Mime::ContentID id);

    // An item of fields read already.
    Embedded(FilePart const& fields, Mime::ContentID id);

    Mime::ContentID _id;
};

// Whether `part` reads as an embedded item: `expected` when it does, the
// opposite when it does not. Throws nothing but std::bad_alloc.
inline bool checkEmbedded(Mime::Object const& part, bool expected)
{
    return Embedded::parse(&part).has_value() == expected;
}

} // namespace Quillmere::Mail
