#pragma once

#include "responsive/attachment.h"
#include "responsive/generator.h"
#include "responsive/rawcontent.h"

#include <memory>
#include <string>

// An attachment whose bytes the document holds: "data" and "type" (see
// rawcontent.h for how they are read; without "type" the type is detected
// from the bytes). Nothing is loaded.
//
// Ownership and threads as Attachment; the decoded bytes are shared by the
// attachment and all its copies.

namespace Quillmere::Responsive {

class RawAttachment : public Attachment {
public:
    // What a raw attachment reads beyond the name: type and bytes.
    using ReadOnly = RawContent;

    // Adds the file to the message.
    class RawAttachmentGenerator : public Generator {
    public:
        // REQUIRES: attachment is not null.
        RawAttachmentGenerator(unsigned flags, std::shared_ptr<RawAttachment const> attachment)
            : _flags(flags), _attachment(std::move(attachment))
        {
        }

        // Attaches a copy of the bytes (kept by the message) under the
        // recipient's file name. Throws std::runtime_error when the name
        // does not render, or the type text does not parse.
        void prepare(MIME& mime) const override;

        unsigned flags() const { return _flags; }

    private:
        unsigned _flags;
        std::shared_ptr<RawAttachment const> _attachment;
    };

    // Reads the name, type and bytes of `json`; a "data" that is no string
    // gives no bytes. Throws std::runtime_error only when OpenSSL, which
    // decodes base64, cannot be loaded.
    RawAttachment(Version const& version, JSON::Value const& json);

    // The copy of `source` for the recipient of `data`.
    RawAttachment(RawAttachment const& source, Karvolin::Data const* data);

    std::shared_ptr<Attachment const> personalize(Karvolin::Data const* data) const override;

    // The generator; never throws for the attachment's own sake.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // The content type (empty: detected) and the bytes.
    std::string const& type() const { return _raw->type(); }
    std::string const& content() const { return _raw->content(); }
    ReadOnly const& raw() const { return *_raw; }

private:
    std::shared_ptr<ReadOnly const> _raw;
};

} // namespace Quillmere::Responsive
