#pragma once

#include "responsive/attachment.h"
#include "responsive/generator.h"

#include <memory>
#include <string>

// An attachment whose bytes are loaded when the message is built: "url",
// an address template rendered for the recipient (failures tolerated: a
// template that fails gives its own text). The part's content type is the
// loaded file's content type (Resource::contentType(): the served type with
// its charset; detected from the bytes when it has none).
//
// Problems, as prepare() and the load report them:
//   "Attachment: Attachment without url."  the address renders empty
//   "Attachment: Unable to retrieve attachment <address>"  the download
//       failed (not reported with OutputFlags::lenient: the file is then
//       left out silently)
// The address in a problem text never shows its user information.
//
// Ownership and threads as Attachment.

namespace Quillmere::Responsive {

class Resource;

class OnlineAttachment : public Attachment {
public:
    // What an online attachment reads beyond the name: the address.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // "url".
        Template const& url() const { return _url; }

    private:
        Template _url;
    };

    // Waits for the download, then adds the file to the message.
    class OnlineAttachmentGenerator : public Generator {
    public:
        // REQUIRES: attachment is not null.
        OnlineAttachmentGenerator(unsigned flags, std::shared_ptr<OnlineAttachment const> attachment)
            : _flags(flags), _attachment(std::move(attachment))
        {
        }

        // Without a loaded file: nothing. Otherwise attaches a copy of its
        // bytes (kept by the message) with its type under the recipient's
        // file name. Throws std::runtime_error when the name does not
        // render, or the type text does not parse.
        void prepare(MIME& mime) const override;

        // The download's file arrived (a second one replaces it).
        void loaded(std::shared_ptr<Resource const> resource) { _resource = std::move(resource); }

        unsigned flags() const { return _flags; }

        // The loaded file, empty until it arrives (and after a failure).
        std::shared_ptr<Resource const> const& resource() const { return _resource; }

    private:
        unsigned _flags;
        std::shared_ptr<OnlineAttachment const> _attachment;
        std::shared_ptr<Resource const> _resource;
    };

    // Made by create(). REQUIRES: settings and online are not null.
    OnlineAttachment(std::shared_ptr<Attachment::ReadOnly const> settings, std::shared_ptr<ReadOnly const> online,
                     Karvolin::Data const* data);

    // The name, then the address (both attempted when `tolerate`).
    bool compile(bool tolerate) const override;

    std::shared_ptr<Attachment const> personalize(Karvolin::Data const* data) const override;

    // Renders the address and starts its download through `resources`
    // (raw(); with no resources the download counts as failed at once).
    // Throws "Attachment: Attachment without url." for an empty address.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // The address for the recipient, failures tolerated.
    std::string url() const;

    ReadOnly const& online() const { return *_online; }

private:
    std::shared_ptr<ReadOnly const> _online;
};

} // namespace Quillmere::Responsive
