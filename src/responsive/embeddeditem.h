#pragma once

#include "json/value.h"
#include "responsive/template.h"

#include <memory>
#include <string>

// A file that the message holds as an inline part of its related level,
// which the HTML refers to by its Content-ID: one element of the document's
// "embedded". The two kinds and their life are those of attachments
// (attachment.h): a raw item (RawEmbeddedItem) holds its bytes as base64 in
// "data", an online item (OnlineEmbeddedItem) loads them from the address
// template "url". Both have a file name, the template "name", and a
// Content-ID, "id" (not a template).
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
// The generator's prepare(MIME&) throws std::runtime_error for a problem (a
// file name that does not render); the message build records the text and
// leaves the item out.
//
// Ownership: always held as std::shared_ptr<EmbeddedItem const>. The
// settings read from JSON (which share the item's JSON object) are shared by
// the item and all its copies; the recipient's data is not owned and must
// outlive the copy. Immutable once made, except that templates cache their
// compiled form. One conversion at a time, on one thread. Not copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Mime {
class ContentID;
}

namespace Quillmere::Responsive {

class Generator;
class Resources;

class EmbeddedItem : public std::enable_shared_from_this<EmbeddedItem> {
public:
    // What every item reads from its JSON: the file name and the id.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The item's JSON object (shared, not copied).
        JSON::Value const& json() const { return _json; }

        // "name".
        Template const& name() const { return _name; }

        // The text of "id" (a string's text up to a NUL, another value's
        // JSON text; empty without one).
        std::string const& id() const { return _id; }

    private:
        JSON::Value _json;
        Template _name;
        std::string _id;
    };

    // The item of one element of "embedded": raw when its "data" is a
    // string (whatever else it holds), otherwise online when its "url" is a
    // string, otherwise none (an empty pointer, nothing reported).
    static std::shared_ptr<EmbeddedItem const> create(Version const& version, JSON::Value const& json);

    EmbeddedItem(EmbeddedItem const&) = delete;
    EmbeddedItem& operator=(EmbeddedItem const&) = delete;
    virtual ~EmbeddedItem() = default;

    // Compiles the templates: true when all compiled. A failure answers
    // false when `tolerate`, otherwise throws std::runtime_error
    // "Personalization: " and the compiler's text. Default: the name.
    virtual bool compile(bool tolerate) const;

    // A copy for the recipient of `data`, sharing the settings.
    // REQUIRES: data, when given, outlives the copy.
    virtual std::shared_ptr<EmbeddedItem const> personalize(Karvolin::Data const* data) const = 0;

    // Reads the Content-ID, starts what the item needs through `resources`
    // and gives its generator; as Attachment::prepare. Throws
    // std::runtime_error for a problem of the item (no generator then).
    // REQUIRES: held by a std::shared_ptr.
    virtual std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const = 0;

    // The Content-ID of the id text. Throws std::runtime_error "Invalid
    // content-id: " and the id text when it has none.
    Mime::ContentID contentId() const;

    // The file name for the recipient, failures not tolerated (see
    // Attachment::name).
    std::string name() const;

    ReadOnly const& settings() const { return *_settings; }

    // The recipient's data, null in an item read from the document.
    Karvolin::Data const* data() const { return _data; }

protected:
    // REQUIRES: settings is not null.
    EmbeddedItem(std::shared_ptr<ReadOnly const> settings, Karvolin::Data const* data)
        : _settings(std::move(settings)), _data(data)
    {
    }

    // The settings, to share with a copy.
    std::shared_ptr<ReadOnly const> const& sharedSettings() const { return _settings; }

private:
    std::shared_ptr<ReadOnly const> _settings;
    Karvolin::Data const* _data;
};

} // namespace Quillmere::Responsive
