#pragma once

#include "responsive/template.h"

#include <memory>

// A file that the message delivers as an attachment: one element of the
// document's "attachments". Two kinds: a raw attachment (RawAttachment),
// whose bytes the document holds as base64 text in "data", and an online
// attachment (OnlineAttachment), whose bytes are loaded from the address
// template "url" when the message is built. Both have a file name, the
// template "name" (empty when absent or not a string).
//
// An attachment follows the document's elements: read with the document
// (create), personalised for one recipient (a copy sharing what was read,
// with the recipient's data), compiled, and prepared when a message is
// built: prepare() starts what the attachment needs and gives the
// generator that adds the file to the message (prepare(MIME&)). The
// generator's prepare(MIME&) throws std::runtime_error for a problem (a
// file name that does not render: "Personalization: ..."); the message
// build records the text and leaves the file out.
//
// Ownership: always held as std::shared_ptr<Attachment const>. The settings
// read from JSON are shared by the attachment and all its copies; the
// recipient's data is not owned and must outlive the copy (the
// personalised document holds both). Immutable once made, except that
// templates cache their compiled form. One conversion at a time, on one
// thread. Not copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::JSON {
class Value;
}

namespace Quillmere::Responsive {

class Generator;
class Resources;

class Attachment : public std::enable_shared_from_this<Attachment> {
public:
    // What every attachment reads from its JSON: the file name.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // "name".
        Template const& name() const { return _name; }

    private:
        Template _name;
    };

    // The attachment of one element of "attachments": raw when its "data"
    // is a string (whatever else it holds), otherwise online when its "url"
    // is a string, otherwise none (an empty pointer, nothing reported).
    static std::shared_ptr<Attachment const> create(Version const& version, JSON::Value const& json);

    Attachment(Attachment const&) = delete;
    Attachment& operator=(Attachment const&) = delete;
    virtual ~Attachment() = default;

    // Compiles the templates: true when all compiled. A failure answers
    // false when `tolerate`, otherwise throws std::runtime_error
    // "Personalization: " and the compiler's text. Default: the name.
    virtual bool compile(bool tolerate) const;

    // A copy for the recipient of `data`, sharing the settings.
    // REQUIRES: data, when given, outlives the copy.
    virtual std::shared_ptr<Attachment const> personalize(Karvolin::Data const* data) const = 0;

    // Starts what the attachment needs through `resources` (an online one
    // starts its download) and gives its generator. `flags` are the build's
    // output flags; with OutputFlags::lenient a failed download leaves the
    // file out silently. Throws std::runtime_error for a problem of the
    // attachment (no generator then). The resources must outlive the
    // download; the generator is held by the load until it calls back.
    // REQUIRES: held by a std::shared_ptr.
    virtual std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const = 0;

    // The file name for the recipient, failures not tolerated: with no
    // data the template's text; a failing template throws
    // "Personalization: " and the engine's text.
    std::string name() const;

    ReadOnly const& settings() const { return *_settings; }

    // The recipient's data, null in an attachment read from the document.
    Karvolin::Data const* data() const { return _data; }

protected:
    // REQUIRES: settings is not null.
    Attachment(std::shared_ptr<ReadOnly const> settings, Karvolin::Data const* data)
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
