#pragma once

#include "mail/filepart.h"

// A part of a message seen as an attachment: a FilePart whose
// Content-Disposition is of type "attachment" or "inline" and that has a
// file name. Used to recognise the attachments of a message read from text
// and to pick the ones to remove.
//
// Views the part as FilePart does. Intentionally copyable. Used by one
// thread.

namespace Quillmere::Mail {

class Attachment : public FilePart {
public:
    // Reads the part's content fields. Throws the errors of FilePart,
    // std::runtime_error "This is not an attachment" for another
    // disposition type and "Attachment without a filename" when neither
    // name is given. REQUIRES: part is not null.
    explicit Attachment(Mime::Object const* part);
};

// Whether `part` reads as an attachment: `expected` when it does, the
// opposite when it does not. Never throws.
inline bool checkAttachment(Mime::Object const& part, bool expected)
{
    return readsAs<Attachment>(part, expected);
}

} // namespace Quillmere::Mail
