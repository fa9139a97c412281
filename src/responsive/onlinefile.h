#pragma once

#include "json/value.h"
#include "responsive/fileitem.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"

#include <memory>
#include <stdexcept>
#include <string>

// A file of either kind (`Kind`: Attachment or EmbeddedItem) whose bytes are
// loaded when the message is built: "url", an address template rendered for
// the recipient (failures tolerated: a template that fails gives its own
// text). The part's content type is the loaded file's content type
// (Resource::contentType(): the served type with its charset; detected from
// the bytes when it has none).
//
// Problems, as prepare() and the load report them, in the order they are
// checked:
//   Kind::withoutUrl  the address renders empty
//   what Kind::placement() throws  nothing is loaded then
//   Kind::unretrievable and the address  the download failed (not reported
//       with OutputFlags::lenient: the file is then left out silently)
// The address in a problem text never shows its user information.
//
// Ownership and threads as FileItem (fileitem.h). Instantiated once for
// each kind (onlineattachment.cpp, onlineembeddeditem.cpp).

namespace Quillmere::Responsive {

template <typename Kind>
class OnlineFile : public Kind {
public:
    // Waits for the download, then adds the file to the message.
    class OnlineGenerator : public FileGenerator<OnlineFile, typename Kind::Placement> {
    public:
        using FileGenerator<OnlineFile, typename Kind::Placement>::FileGenerator;

        // Without a loaded file: nothing. Otherwise adds its bytes with its
        // type under the recipient's file name (Kind::Placement); the
        // message holds the loaded file. Throws std::runtime_error when the
        // name does not render, or the type text does not parse.
        void prepare(MIME& mime) const override;

        // The download's file arrived (a second one replaces it).
        void loaded(std::shared_ptr<Resource const> resource) { _resource = std::move(resource); }

        // The loaded file, empty until it arrives (and after a failure).
        std::shared_ptr<Resource const> const& resource() const { return _resource; }

    private:
        std::shared_ptr<Resource const> _resource;
    };

    // Reads the kind's settings and the address template "url" of `json`.
    OnlineFile(Version const& version, JSON::Value const& json);

    // The file of `settings` and the address template `url` (both shared
    // with the copies) for the recipient of `data`.
    // REQUIRES: settings and url are not null.
    OnlineFile(std::shared_ptr<typename Kind::ReadOnly const> settings, std::shared_ptr<Template const> url,
               Karvolin::Data const* data);

    // The kind's templates, then the address (all attempted when `tolerate`).
    bool compile(bool tolerate) const override;

    std::shared_ptr<Kind const> personalize(Karvolin::Data const* data) const override;

    // Renders the address, fixes the placement and starts the download
    // through `resources` (raw(); with no resources the download counts as
    // failed at once). Throws the problems above.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // The address for the recipient, failures tolerated.
    std::string url() const;

private:
    std::shared_ptr<Template const> _url;
};

template <typename Kind>
OnlineFile<Kind>::OnlineFile(Version const& version, JSON::Value const& json)
    : OnlineFile(std::make_shared<typename Kind::ReadOnly>(version, json),
                 std::make_shared<Template>(version, json.get("url")), nullptr)
{
}

template <typename Kind>
OnlineFile<Kind>::OnlineFile(std::shared_ptr<typename Kind::ReadOnly const> settings,
                             std::shared_ptr<Template const> url, Karvolin::Data const* data)
    : Kind(std::move(settings), data), _url(std::move(url))
{
}

template <typename Kind>
bool OnlineFile<Kind>::compile(bool tolerate) const
{
    // Both are tried when failures are tolerated; otherwise the first
    // failure throws.
    bool const name = Kind::compile(tolerate);
    bool const url = _url->compile(tolerate);
    return name && url;
}

template <typename Kind>
std::shared_ptr<Kind const> OnlineFile<Kind>::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<OnlineFile>(this->sharedSettings(), _url, data);
}

template <typename Kind>
std::string OnlineFile<Kind>::url() const
{
    return _url->process(this->data(), true);
}

template <typename Kind>
std::shared_ptr<Generator const> OnlineFile<Kind>::prepare(Resources* resources, unsigned flags) const
{
    std::string const address = url();
    if (address.empty()) throw std::runtime_error(Kind::withoutUrl);
    // A placement that cannot be made throws here, before anything is
    // loaded.
    auto generator = std::make_shared<OnlineGenerator>(
        flags, std::static_pointer_cast<OnlineFile const>(this->shared_from_this()), this->placement());
    std::string failure = Kind::unretrievable + withoutUserInfo(address);
    if (resources == nullptr) {
        if ((flags & OutputFlags::lenient) == 0) throw std::runtime_error(failure);
        return generator;
    }
    // The load holds the generator until it calls back.
    resources->raw(address.c_str(), [generator, failure = std::move(failure)](
                                        std::shared_ptr<Resource const> const& resource) {
        if (resource) {
            generator->loaded(resource);
            return;
        }
        if ((generator->flags() & OutputFlags::lenient) != 0) return;
        throw std::runtime_error(failure);
    });
    return generator;
}

template <typename Kind>
void OnlineFile<Kind>::OnlineGenerator::prepare(MIME& mime) const
{
    if (!_resource) return;
    // The served charset goes with the bytes: without it a reader takes
    // a text as US-ASCII.
    char const* type = _resource->contentType();
    this->placement().add(mime, this->file().name(), _resource->data(), _resource->size(),
                          type != nullptr && *type != '\0' ? type : nullptr, _resource);
}

} // namespace Quillmere::Responsive
