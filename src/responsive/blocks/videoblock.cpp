/*
 * Shows a video as a linked still picture or as the provider's player. prepare(resources, flags)
 * renders the address, has a provider recognise it and, when embedding, starts loading the picture
 * into the generator. generate() then writes the cell, and prepare(mime) attaches the picture
 * under the content ID that the cell names, so both need the load to have answered. Link rewriting
 * works on the link container and yields a new block instead of changing this one.
 */
#include "responsive/blocks/videoblock.h"

#include "html/element.h"
#include "responsive/blocks/videolink.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/mime.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/videoproviders.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

using Tag = Html::Dom::Element;

// A string is copied by its size, so a NUL byte inside does not cut it. Callers rule out null
// first, as align() does.
std::string text(JSON::Value const& value)
{
    if (value.isString()) return std::string(value.c_str(), value.size());
    return value.c_str();
}

} // namespace

VideoBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _address(version, json.contains("url") ? json.get("url") : json.get("source")),
      _json(json),
      _rules(version, json.get("rewrite").get("links"))
{
}

std::string VideoBlock::ReadOnly::align() const
{
    JSON::Value const align = _json.get("align");
    return align.isNull() ? "left" : text(align);
}

bool VideoBlock::ReadOnly::embed() const
{
    // True, any string (even "false") or a number other than 0.
    return static_cast<bool>(_json.get("embed"));
}

VideoBlock::VideoGenerator::VideoGenerator(unsigned flags, VideoBlock const* block, VideoThumbnail thumbnail,
                                           std::string address)
    : BlockGenerator(flags, block), _block(block), _thumbnail(std::move(thumbnail)), _address(std::move(address))
{
}

void VideoBlock::VideoGenerator::generate(Html::Dom::Element& cell) const
{
    VideoBlock const& block = *_block;
    ReadOnly const& video = block.video();
    LinkContainer const& link = block.container();
    Block::ReadOnly const& layout = block.layout();

    // Taken as unsigned: margins wider than the context leave the natural
    // size.
    int64_t const avail = int64_t{block.context().width()} - layout.margin().left() - layout.margin().right() -
                          layout.padding().left() - layout.padding().right();
    // A context of 600 with margins of 10 and paddings of 20 on each side leaves 540. Margins of
    // 350 each, without paddings, give -100, which as unsigned is a huge limit.
    auto const max = static_cast<unsigned long>(avail);
    std::string const width = std::to_string(_thumbnail.width(max));
    std::string const height = std::to_string(_thumbnail.height(max));

    cell.attribute("align", video.align().c_str());

    // Both the output flag and the setting are needed; the link is not used with the player.
    if ((flags() & OutputFlags::webVersion) != 0 && video.embed()) {
        Tag iframe(cell, "iframe");
        iframe.attribute("allowfullscreen", "allowfullscreen");
        iframe.attribute("src", _thumbnail.embed().c_str());
        iframe.attribute("width", width.c_str());
        iframe.attribute("height", height.c_str());
        return;
    }

    Tag a(cell, "a");
    Tag img(a, "img");
    link.readOnly().css(a);
    link.attributes(a);
    // Follows the link's own attributes: the rendered video address serves as "href" where the
    // container has no valid link for its data.
    if (!link.link().valid(link.data())) a.attribute("href", _address.c_str());
    // A picture that did not arrive is not in the message: the picture
    // keeps the thumbnail's address rather than name a missing part.
    img.attribute("src", _resource && _id ? _id->cid().c_str() : _thumbnail.address().c_str());
    img.attribute("width", width.c_str());
    img.css("width", width + "px");
    img.attribute("height", height.c_str());
}

void VideoBlock::VideoGenerator::prepare(MIME& mime) const
{
    // generate() tests the same pair, so it writes a "cid:" address only for a picture that this
    // method tries to attach.
    if (!_resource || !_id) return;
    try {
        mime.embedShared(*_id, _resource->name(), _resource->data(), _resource->size(), _resource->type(), _resource);
    } catch (...) {
        // Nothing can be reported here; the picture stays out of the
        // message.
    }
}

VideoBlock::VideoBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json),
      _video(std::make_shared<ReadOnly const>(context->version(), json)),
      _container(std::make_shared<LinkContainer const>(context->version(), json.get("link"), nullptr))
{
}

VideoBlock::VideoBlock(VideoBlock const& other, Karvolin::Data const* data,
                       std::shared_ptr<LinkContainer const> container)
    : Block(other, data), _video(other._video), _container(std::move(container))
{
}

JSON::Value VideoBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    result.set("link", _container->json());
    return result;
}

// VideoLink collects the changes on a writable copy of the container, which exists only once
// something was written. Up to version 22 a video without a valid link stops at the first test;
// from 23 on it goes through with the video's address.
std::shared_ptr<Element const> VideoBlock::modifyLink(LinkModifier& modifier) const
{
    // Old documents rewrote only the links a video was given.
    if (context().version() <= 22 && !_container->link().valid(_container->data())) return nullptr;
    VideoLink impl(_container, _video->address(), data());
    Link link(&impl, nullptr);
    if (!link) return nullptr;
    modifier.replaceLink(link);
    // The block's own rules see the address as the document's left it.
    _video->rules().replaceLink(link);
    // No copy means that neither the modifier nor the block's rules wrote anything, and null tells
    // the caller to keep this block.
    if (!impl.copy()) return nullptr;
    return std::make_shared<VideoBlock>(*this, data(), impl.copy());
}

std::shared_ptr<Generator const> VideoBlock::prepare(Resources* resources, unsigned flags) const
{
    std::string address = _video->address().process(data(), (flags & OutputFlags::lenient) != 0);
    std::optional<VideoThumbnail> thumbnail = VideoProviders::instance().parse(address);
    if (!thumbnail) throw std::runtime_error("Video: Invalid video URL: " + withoutUserInfo(address));
    // The address is moved away here, so what follows reads from the generator. The error above
    // still needed it.
    auto generator = std::make_shared<VideoGenerator>(flags, this, std::move(*thumbnail), std::move(address));

    // Flags 4 load the picture; 4 and 64 together (68) do not, and the picture keeps the
    // thumbnail's address.
    if ((flags & OutputFlags::embed) == 0 || (flags & OutputFlags::webVersion) != 0) return generator;
    std::string const& picture = generator->thumbnail().address();
    std::string missing = "Video: Unable to retrieve video image " + withoutUserInfo(picture);
    if (resources == nullptr) throw std::runtime_error(missing);
    // The callback holds the generator, so a late answer always has it.
    resources->raw(picture.c_str(), [generator, missing](std::shared_ptr<Resource const> const& resource) {
        if (!resource) throw std::runtime_error(missing);
        // Named by the resource, so that the HTML and the part agree.
        generator->_id.emplace(Mime::ContentID::of(resource->name()));
        // Set last: if making the content ID throws, the resource stays unset and generate() falls
        // back to the thumbnail's address.
        generator->_resource = resource;
    });
    return generator;
}

std::shared_ptr<Element const> VideoBlock::personalize(Karvolin::Data const* data) const
{
    // The container is copied for the same data as the block, so that the link and the video
    // address are rendered for one recipient.
    return std::make_shared<VideoBlock>(*this, data, std::make_shared<LinkContainer const>(*_container, data));
}

bool VideoBlock::compile(bool lenient) const
{
    // Both results are taken before they are combined, so the link's templates are compiled even
    // when the address fails.
    bool const address = _video->address().compile(lenient);
    bool const link = _container->compile(lenient);
    return address && link;
}

void VideoBlock::problems(std::vector<std::string>& out) const
{
    for (std::string const& problem : _video->rules().problems()) out.push_back("Video: " + problem);
}

} // namespace Quillmere::Responsive
