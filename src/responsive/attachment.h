#pragma once

#include "responsive/fileitem.h"

#include <cstddef>
#include <memory>
#include <string>

// A file that the message delivers as an attachment: one element of the
// document's "attachments". Two kinds: a raw attachment (RawAttachment),
// whose bytes the document holds as base64 text in "data", and an online
// attachment (OnlineAttachment), whose bytes are loaded from the address
// template "url" when the message is built. Both have a file name, the
// template "name" (empty when absent or not a string). Life, ownership and
// threads as every FileItem (fileitem.h); what is particular to an
// attachment is where it goes: a part of the message's mixed level, named
// by the file name, that nothing refers to.

namespace Quillmere::Responsive {

class MIME;

class Attachment : public FileItem<Attachment, FileSettings> {
public:
    // Where the file goes in the message: an attachment has nothing to fix
    // before its bytes are there. Intentionally copyable.
    class Placement {
    public:
        // Attaches the `size` bytes at `data`, which `owner` keeps valid (the
        // message holds it, see MIME::attachShared), under `name`, of `type`
        // (detected from the bytes when null). Throws std::runtime_error
        // when the type text does not parse.
        void add(MIME& mime, std::string const& name, char const* data, size_t size, char const* type,
                 std::shared_ptr<void const> owner) const;
    };

    // The problems of an online attachment (see onlineattachment.h).
    static constexpr char const* withoutUrl = "Attachment: Attachment without url.";
    static constexpr char const* unretrievable = "Attachment: Unable to retrieve attachment ";

    // Never throws.
    Placement placement() const { return {}; }

protected:
    using FileItem::FileItem;
};

} // namespace Quillmere::Responsive
