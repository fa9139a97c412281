#include "responsive/blocks/socialicons.h"

#include "html/element.h"
#include "responsive/font.h"
#include "responsive/mime.h"
#include "responsive/platforms/base.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"

#include <limits>
#include <stdexcept>

namespace Quillmere::Responsive {

namespace {

using Tag = Html::Dom::Element;

// A member as text: a string as it is, another value as its JSON text.
std::string text(JSON::Value const& value)
{
    if (value.isString()) return std::string(value.c_str(), value.size());
    return value.c_str();
}

} // namespace

std::string SocialIcons::align() const
{
    JSON::Value const align = _json.get("align");
    return align.isNull() ? "left" : text(align);
}

int64_t SocialIcons::size() const
{
    JSON::Value const size = _json.get("icon").get("size");
    if (size.isNull()) return 32;
    // A picture is never less than nothing wide.
    int64_t const pixels = size.numeric();
    return pixels < 0 ? 0 : pixels;
}

std::string SocialIcons::iconType() const
{
    JSON::Value const type = _json.get("icon").get("type");
    return type.isNull() ? _type : text(type);
}

uint64_t SocialIcons::perRow(int64_t available) const
{
    // Both taken as unsigned: a row narrower than nothing holds every icon.
    auto const width = static_cast<uint64_t>(available);
    auto const step = static_cast<uint64_t>(size()) + 5;
    uint64_t const count = step == 0 ? std::numeric_limits<uint64_t>::max() : width / step;
    return count == 0 ? 1 : count;
}

void SocialIcons::grid(Html::Dom::Element& cell, std::string const& label, Font const& font, int64_t available,
                       size_t count, std::function<void(size_t index, Html::Dom::Element& cell)> const& icon) const
{
    std::string const alignment = align();
    uint64_t const n = perRow(available);

    Tag table(cell, "table");
    table.addClass("socialmedia");
    table.css("text-align", alignment);
    table.attribute("align", alignment.c_str());

    {
        Tag heading(table, "tr");
        Tag labelCell = heading.append("td", label.c_str());
        labelCell.attribute("colspan", std::to_string(n < count ? n : count).c_str());
        font.css(labelCell);
    }

    std::optional<Tag> row(std::in_place, table, "tr");
    for (size_t i = 0; i < count; ++i) {
        Tag iconCell(*row, "td");
        icon(i, iconCell);
        if (i + 1 < count && (i + 1) % n == 0) row.emplace(table, "tr");
    }
}

SocialIcon::SocialIcon(Platform::Base const* platform, std::string address, bool embed, bool lenient,
                       char const* prefix)
    : _platform(platform), _address(std::move(address)), _lenient(lenient), _prefix(prefix)
{
    if (embed) _id.emplace(Mime::ContentID::of(_address));
}

SocialIcon::~SocialIcon() = default;

void SocialIcon::initEmbed(Resources* resources)
{
    std::string missing = std::string(_prefix) + ": Unable to retrieve image " + withoutUserInfo(_address);
    if (resources == nullptr) throw std::runtime_error(missing);
    // The callback holds the icon, so a late answer always has it.
    std::shared_ptr<SocialIcon> self = shared_from_this();
    resources->raw(_address.c_str(), [self, missing](std::shared_ptr<Resource const> const& resource) {
        if (!resource) throw std::runtime_error(missing);
        self->_resource = resource;
    });
}

Html::Dom::Element SocialIcon::picture(Html::Dom::Node const& parent, int64_t size) const
{
    std::string const width = std::to_string(size);
    Tag img(parent, "img");
    // An icon that did not arrive is not in the message: it keeps its own
    // address rather than name a part that does not exist.
    img.attribute("src", _id && _resource ? _id->cid().c_str() : _address.c_str());
    img.css("width", width + "px");
    img.css("height", "auto");
    img.attribute("width", width.c_str());
    img.attribute("alt", _platform->alt());
    return img;
}

void SocialIcon::embed(MIME& mime, std::set<std::string>& done) const
{
    if (!_id || !_resource) return;
    try {
        // One part per picture, however often the block shows it.
        if (!done.insert(_id->id()).second) return;
        mime.embedShared(*_id, _resource->name(), _resource->data(), _resource->size(), _resource->type(), _resource);
    } catch (...) {
        // Nothing can be reported here; the picture stays out of the
        // message.
    }
}

} // namespace Quillmere::Responsive
