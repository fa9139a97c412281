#pragma once

#include "mime/contentid.h"
#include "responsive/embeddeditem.h"
#include "responsive/generator.h"

#include <memory>
#include <string>

// An embedded item whose bytes are loaded when the message is built: "url",
// an address template rendered for the recipient (failures tolerated). The
// part's content type is the loaded file's content type
// (Resource::contentType(): the served type with its charset; detected from
// the bytes when it has none).
//
// Problems, as prepare() and the load report them, in the order they are
// checked:
//   "Embedded: Item without url."  the address renders empty
//   "Invalid content-id: <id>"  the id is not of the angle-bracket form;
//       nothing is loaded
//   "Embedded: Unable to retrieve item <address>"  the download failed
//       (not reported with OutputFlags::lenient: the item is then left out
//       silently)
// The address in a problem text never shows its user information.
//
// Ownership and threads as EmbeddedItem.

namespace Quillmere::Responsive {

class Resource;

class OnlineEmbeddedItem : public EmbeddedItem {
public:
    // What an online item reads beyond name and id: the address.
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

    // Waits for the download, then adds the item to the message.
    class OnlineEmbeddedItemGenerator : public Generator {
    public:
        // REQUIRES: item is not null.
        OnlineEmbeddedItemGenerator(unsigned flags, std::shared_ptr<OnlineEmbeddedItem const> item,
                                    Mime::ContentID id)
            : _flags(flags), _item(std::move(item)), _id(std::move(id))
        {
        }

        // Without a loaded file: nothing. Otherwise embeds a copy of its
        // bytes (kept by the message) with its type under the Content-ID
        // and the recipient's file name. Throws std::runtime_error when the
        // name does not render, or the type text does not parse.
        void prepare(MIME& mime) const override;

        // The download's file arrived (a second one replaces it).
        void loaded(std::shared_ptr<Resource const> resource) { _resource = std::move(resource); }

        unsigned flags() const { return _flags; }
        Mime::ContentID const& contentId() const { return _id; }

        // The loaded file, empty until it arrives (and after a failure).
        std::shared_ptr<Resource const> const& resource() const { return _resource; }

    private:
        unsigned _flags;
        std::shared_ptr<OnlineEmbeddedItem const> _item;
        std::shared_ptr<Resource const> _resource;
        Mime::ContentID _id;
    };

    // Made by create(). REQUIRES: settings and online are not null.
    OnlineEmbeddedItem(std::shared_ptr<EmbeddedItem::ReadOnly const> settings, std::shared_ptr<ReadOnly const> online,
                       Karvolin::Data const* data);

    // The name, then the address (both attempted when `tolerate`).
    bool compile(bool tolerate) const override;

    std::shared_ptr<EmbeddedItem const> personalize(Karvolin::Data const* data) const override;

    // Renders the address, reads the Content-ID and starts the download
    // through `resources` (raw(); with no resources the download counts as
    // failed at once). Throws the first two problems above.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // The address for the recipient, failures tolerated.
    std::string url() const;

    ReadOnly const& online() const { return *_online; }

private:
    std::shared_ptr<ReadOnly const> _online;
};

} // namespace Quillmere::Responsive
