#pragma once

#include "json/value.h"
#include "mime/contentid.h"
#include "responsive/fileitem.h"

#include <cstddef>
#include <memory>
#include <string>

// A file that the message holds as an inline part of its related level,
// which the HTML refers to by its Content-ID: one element of the document's
// "embedded". The two kinds and their life are those of attachments
// (attachment.h, fileitem.h): a raw item (RawEmbeddedItem) holds its bytes
// as base64 in "data", an online item (OnlineEmbeddedItem) loads them from
// the address template "url". Both have a file name, the template "name",
// and a Content-ID, "id" (not a template).
//
// The Content-ID is read when the item is prepared: white space first,
// then "<", up to the first ">" after it (both kept); what follows is
// ignored. Anything else (no "<" first, no ">" after it, an empty or blank
// id, an item without "id"), and an identifier the 7-bit message cannot
// carry (a control or 8-bit byte, or more than 986 bytes, which with
// "Content-ID: " would pass a line of 998), is "Invalid content-id: " and
// the id text, and the item is left out. A non-string "id" is read from
// its JSON text (a number has no "<", so it fails).
//
// Ownership and threads as every FileItem; the settings share the item's
// JSON object.

namespace Quillmere::Responsive {

class MIME;

// What every item reads from its JSON: the file name and the id.
class EmbeddedSettings : public FileSettings {
public:
    EmbeddedSettings(Version const& version, JSON::Value const& json);

    // The item's JSON object (shared, not copied).
    JSON::Value const& json() const { return _json; }

    // The text of "id" (a string's text up to a NUL, another value's JSON
    // text; empty without one).
    std::string const& id() const { return _id; }

private:
    JSON::Value _json;
    std::string _id;
};

class EmbeddedItem : public FileItem<EmbeddedItem, EmbeddedSettings> {
public:
    // Where the item goes in the message: under its Content-ID, read before
    // anything is loaded. Intentionally copyable.
    class Placement {
    public:
        explicit Placement(Mime::ContentID id) : _id(std::move(id)) {}

        // Embeds the `size` bytes at `data`, which `owner` keeps valid (the
        // message holds it, see MIME::embedShared), under the Content-ID and
        // `name`, of `type` (detected from the bytes when null). Throws
        // std::runtime_error when the type text does not parse.
        void add(MIME& mime, std::string const& name, char const* data, size_t size, char const* type,
                 std::shared_ptr<void const> owner) const;

        Mime::ContentID const& contentId() const { return _id; }

    private:
        Mime::ContentID _id;
    };

    // The problems of an online item (see onlineembeddeditem.h).
    static constexpr char const* withoutUrl = "Embedded: Item without url.";
    static constexpr char const* unretrievable = "Embedded: Unable to retrieve item ";

    // The Content-ID of the id text. Throws std::runtime_error "Invalid
    // content-id: " and the id text when it has none.
    Mime::ContentID contentId() const;

    // The placement under contentId(); throws as it does.
    Placement placement() const { return Placement(contentId()); }

protected:
    using FileItem::FileItem;
};

} // namespace Quillmere::Responsive
