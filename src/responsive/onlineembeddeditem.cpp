#include "responsive/onlineembeddeditem.h"

#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"

#include <stdexcept>

namespace Quillmere::Responsive {

OnlineEmbeddedItem::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _url(version, json.get("url"))
{
}

OnlineEmbeddedItem::OnlineEmbeddedItem(std::shared_ptr<EmbeddedItem::ReadOnly const> settings,
                                       std::shared_ptr<ReadOnly const> online, Karvolin::Data const* data)
    : EmbeddedItem(std::move(settings), data), _online(std::move(online))
{
}

bool OnlineEmbeddedItem::compile(bool tolerate) const
{
    // Both are tried when failures are tolerated; otherwise the first
    // failure throws.
    bool const name = EmbeddedItem::compile(tolerate);
    bool const url = _online->url().compile(tolerate);
    return name && url;
}

std::shared_ptr<EmbeddedItem const> OnlineEmbeddedItem::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<OnlineEmbeddedItem>(sharedSettings(), _online, data);
}

std::string OnlineEmbeddedItem::url() const
{
    return _online->url().process(data(), true);
}

std::shared_ptr<Generator const> OnlineEmbeddedItem::prepare(Resources* resources, unsigned flags) const
{
    std::string const address = url();
    if (address.empty()) throw std::runtime_error("Embedded: Item without url.");
    // An invalid id throws here, before anything is loaded.
    auto generator = std::make_shared<OnlineEmbeddedItemGenerator>(
        flags, std::static_pointer_cast<OnlineEmbeddedItem const>(shared_from_this()), contentId());
    std::string failure = "Embedded: Unable to retrieve item " + withoutUserInfo(address);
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

void OnlineEmbeddedItem::OnlineEmbeddedItemGenerator::prepare(MIME& mime) const
{
    if (!_resource) return;
    std::string const name = _item->name();
    // The served charset goes with the bytes: without it a reader takes
    // a text as US-ASCII.
    char const* type = _resource->contentType();
    mime.embedCopy(_id, name.c_str(), _resource->data(), _resource->size(),
                   type != nullptr && *type != '\0' ? type : nullptr);
}

} // namespace Quillmere::Responsive
