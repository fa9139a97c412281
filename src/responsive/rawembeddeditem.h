#pragma once

#include "mime/contentid.h"
#include "responsive/embeddeditem.h"
#include "responsive/generator.h"
#include "responsive/rawcontent.h"

#include <memory>
#include <string>

// An embedded item whose bytes the document holds: "data" and "type" (see
// rawcontent.h for how they are read; without "type" the type is detected
// from the bytes). Nothing is loaded.
//
// Ownership and threads as EmbeddedItem; the decoded bytes are shared by
// the item and all its copies.

namespace Quillmere::Responsive {

class RawEmbeddedItem : public EmbeddedItem {
public:
    // What a raw item reads beyond name and id: type and bytes.
    using ReadOnly = RawContent;

    // Adds the item to the message.
    class RawEmbeddedItemGenerator : public Generator {
    public:
        // REQUIRES: item is not null.
        RawEmbeddedItemGenerator(unsigned flags, std::shared_ptr<RawEmbeddedItem const> item, Mime::ContentID id)
            : _flags(flags), _item(std::move(item)), _id(std::move(id))
        {
        }

        // Embeds a copy of the bytes (kept by the message) under the
        // Content-ID and the recipient's file name. Throws
        // std::runtime_error when the name does not render, or the type
        // text does not parse.
        void prepare(MIME& mime) const override;

        unsigned flags() const { return _flags; }
        Mime::ContentID const& contentId() const { return _id; }

    private:
        unsigned _flags;
        std::shared_ptr<RawEmbeddedItem const> _item;
        Mime::ContentID _id;
    };

    // Reads the name, id, type and bytes of `json`; a "data" that is no
    // string gives no bytes. Throws std::runtime_error only when OpenSSL,
    // which decodes base64, cannot be loaded.
    RawEmbeddedItem(Version const& version, JSON::Value const& json);

    // The copy of `source` for the recipient of `data`.
    RawEmbeddedItem(RawEmbeddedItem const& source, Karvolin::Data const* data);

    std::shared_ptr<EmbeddedItem const> personalize(Karvolin::Data const* data) const override;

    // The generator. Throws "Invalid content-id: " and the id text.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // The content type (empty: detected) and the bytes.
    ReadOnly const& raw() const { return *_raw; }

private:
    std::shared_ptr<ReadOnly const> _raw;
};

} // namespace Quillmere::Responsive
