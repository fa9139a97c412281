#include "responsive/blocks/imageblock.h"

#include "html/element.h"
#include "responsive/containerlink.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/jsonimage.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/mime.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

using Tag = Html::Dom::Element;

constexpr int64_t largest = std::numeric_limits<int32_t>::max();

// A member as text: a string as it is, another value as its JSON text, ""
// for a missing or null member.
char const* text(JSON::Value const& value)
{
    char const* const result = value.c_str();
    return result != nullptr ? result : "";
}

// The leading decimal number of a text (after blanks, with a sign), 0 when
// there is none; saturated at the ends of 64 bits.
int64_t leading(char const* text)
{
    return std::strtoll(text, nullptr, 10);
}

// A pixel value: the leading number of a text that contains "px", within
// 0 and the largest 32-bit number.
int32_t pixels(JSON::Value const& value)
{
    char const* const size = text(value);
    if (std::strstr(size, "px") == nullptr) return 0;
    int64_t const number = leading(size);
    if (number <= 0) return 0;
    return static_cast<int32_t>(number > largest ? largest : number);
}

// The smaller of a width and what is available, as a shown width.
int32_t fit(uint64_t width, int32_t avail)
{
    return width < static_cast<uint64_t>(avail) ? static_cast<int32_t>(width) : avail;
}

// The picture of a block as the resources see it while the block is
// prepared. They read "src" alone, which is the source rendered for the
// generator whenever that is not empty; the block's whole JSON (a deep copy
// with the link and the texts rendered again) is built only when something
// else is asked for, and then answers exactly as that JSON does.
class PreparedImage : public ImageImpl {
public:
    // REQUIRES: block and address outlive the image.
    PreparedImage(ImageBlock const& block, std::string const& address) : _block(block), _address(address) {}

    char const* attribute(char const* name) const override
    {
        // An empty rendering leaves "src" to the JSON: it keeps what was read.
        if (!_address.empty() && std::strcmp(name, "src") == 0) return _address.c_str();
        return whole().attribute(name);
    }

    void attribute(char const* name, char const* value) override { whole().attribute(name, value); }

    void removeAttribute(char const* name) override { whole().removeAttribute(name); }

private:
    JsonImage& whole() const
    {
        if (!_json) _json.emplace(_block.json());
        return *_json;
    }

    ImageBlock const& _block;
    std::string const& _address;
    mutable std::optional<JsonImage> _json;
};

} // namespace

ImageBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _json(json),
      _version(version),
      _source(version, json.contains("src") ? json.get("src") : json.get("source")),
      _alt(version, json.get("alt")),
      _rules(version, json.get("rewrite").get("links")),
      _picture(json.get("img")),
      _anchor(json.get("a"))
{
}

int32_t ImageBlock::ReadOnly::width() const
{
    return pixels(_json.get("width"));
}

int32_t ImageBlock::ReadOnly::height() const
{
    return pixels(_json.get("height"));
}

uint64_t ImageBlock::ReadOnly::percentage() const
{
    char const* const width = text(_json.get("width"));
    if (std::strchr(width, '%') == nullptr) return 100;
    int64_t const number = leading(width);
    // A smaller percentage never shrinks a picture: it counts as 100.
    return number < 100 ? 100 : static_cast<uint64_t>(number);
}

std::string ImageBlock::ReadOnly::align() const
{
    JSON::Value const align = _json.get("align");
    return align.isNull() ? "left" : text(align);
}

bool ImageBlock::ReadOnly::bordered() const
{
    char const* const border = _json.get("img").get("css").get("border").c_str();
    return border != nullptr && *border != '\0' && std::strstr(border, "none") == nullptr;
}

ImageBlock::ImageGenerator::ImageGenerator(unsigned flags, ImageBlock const* block, std::string address)
    : BlockGenerator(flags, block),
      _block(block),
      _address(std::move(address)),
      _width(block->image().width())
{
    // Embedded pictures are named by a Content-ID that depends on the
    // address alone, so that the HTML and the part agree.
    if ((flags & OutputFlags::embed) != 0 && (flags & OutputFlags::webVersion) == 0)
        _id.emplace(Mime::ContentID::of(_address));
}

void ImageBlock::ImageGenerator::setImageDimensions(unsigned long width, unsigned long height)
{
    if (width == 0 || height == 0) return;
    ImageBlock const& block = *_block;
    ReadOnly const& image = block.image();
    Block::ReadOnly const& layout = block.layout();
    int32_t const avail = layout.padding().inside(layout.margin().inside(block.context().width()));
    int32_t const w = image.width();
    int32_t const h = image.height();

    if (w != 0) {
        _width = w <= avail ? w : avail;
    } else if (h != 0) {
        double const scaled = static_cast<double>(h) / static_cast<double>(height) * static_cast<double>(width);
        _width = scaled < static_cast<double>(avail) ? static_cast<int32_t>(scaled) : avail;
    } else {
        uint64_t const percentage = image.percentage();
        // Anything that does not fit in 64 bits is wider than avail anyway.
        uint64_t const shown = width > std::numeric_limits<uint64_t>::max() / percentage
                                   ? std::numeric_limits<uint64_t>::max()
                                   : width * percentage / 100;
        _width = fit(shown, avail);
    }
}

void ImageBlock::ImageGenerator::generate(Html::Dom::Element& cell) const
{
    ImageBlock const& block = *_block;
    ReadOnly const& image = block.image();
    LinkContainer const& link = block.container();
    bool const lenient = (flags() & OutputFlags::lenient) != 0;

    cell.css("border", "none");
    cell.attribute("align", image.align().c_str());

    // Rendered first: a text that fails leaves nothing half-written.
    // A picture that did not arrive is not in the message: it keeps its
    // own address rather than name a part that does not exist.
    std::string const source = _id && _resource ? _id->cid() : _address;
    std::string const alt = image.alt().process(block.texts(), lenient);

    std::optional<Tag> anchor;
    if (link.link().valid(link.data())) {
        anchor.emplace(cell, "a");
        link.readOnly().css(*anchor);
        link.attributes(*anchor);
        image.anchor().css(*anchor);
        image.anchor().attributes(*anchor);
    }
    Tag picture(anchor ? static_cast<Html::Dom::Node const&>(*anchor) : cell, "img");
    image.picture().css(picture);
    picture.attribute("alt", alt.c_str());
    picture.attribute("src", source.c_str());
    if (!image.bordered()) picture.css("border", "none");

    int32_t const w = image.width();
    int32_t const h = image.height();
    std::string const shown = std::to_string(_width);
    if (image.version() > 26) {
        if (w != 0) picture.css("width", shown + "px");
        if (h != 0) picture.css("height", std::to_string(h) + "px");
    } else {
        picture.css("width", w != 0 ? shown + "px" : "auto");
        picture.css("height", h != 0 ? std::to_string(h) + "px" : "auto");
    }
    picture.attribute("width", shown.c_str());
    if (h != 0) picture.attribute("height", std::to_string(h).c_str());
}

void ImageBlock::ImageGenerator::prepare(MIME& mime) const
{
    if (!_id || !_resource) return;
    try {
        mime.embedShared(*_id, _resource->name(), _resource->data(), _resource->size(), _resource->type(), _resource);
    } catch (...) {
        // Nothing can be reported here; the picture stays out of the
        // message, and the HTML names its Content-ID.
    }
}

ImageBlock::ImageBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json),
      _image(std::make_shared<ReadOnly const>(context->version(), json)),
      _container(std::make_shared<LinkContainer const>(context->version(), json.get("link"), nullptr))
{
}

ImageBlock::ImageBlock(ImageBlock const& other, Karvolin::Data const* data,
                       std::shared_ptr<LinkContainer const> container)
    : Block(other, data), _image(other._image), _container(std::move(container)), _rendered(other._rendered)
{
}

ImageBlock::ImageBlock(ImageBlock const& other, Karvolin::Data const* data, Rendered)
    : Block(other, data), _image(other._image), _container(other._container), _rendered(true)
{
}

JSON::Value ImageBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    result.set("link", _container->json());
    result.set("src", _image->source().process(texts(), true));
    result.set("alt", _image->alt().process(texts(), true));
    return result;
}

std::shared_ptr<Element const> ImageBlock::modifyImage(ImageModifier& modifier) const
{
    JsonImage impl(json());
    Image image(&impl);
    if (image) modifier.replaceImage(image);
    if (!impl.modified()) return nullptr;
    // The changed JSON holds the texts as this block rendered them: the
    // new block keeps them as they are, so that recipient data is never
    // run as template code.
    ImageBlock const changed(settings().context(), impl.data());
    return std::make_shared<ImageBlock>(changed, data(), Rendered{});
}

std::shared_ptr<Element const> ImageBlock::modifyLink(LinkModifier& modifier) const
{
    ContainerLink container(_container);
    Link link(&container, nullptr);
    if (!link) return nullptr;
    modifier.replaceLink(link);
    // The block's own rules see the address as the document's left it.
    _image->rules().replaceLink(link);
    if (!container.copy()) return nullptr;
    return std::make_shared<ImageBlock>(*this, data(), container.copy());
}

std::shared_ptr<Generator const> ImageBlock::prepare(Resources* resources, unsigned flags) const
{
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    auto generator = std::make_shared<ImageGenerator>(flags, this, _image->source().process(texts(), lenient));
    std::string const& address = generator->address();
    std::string const invalid = "Image: Invalid image " + withoutUserInfo(address);

    if (generator->embedded()) {
        std::string const missing = "Image: Unable to retrieve image " + withoutUserInfo(address);
        if (resources == nullptr) throw std::runtime_error(missing);
        PreparedImage impl(*this, address);
        // The callback holds the generator, so a late answer always has it;
        // the resources live until it has run.
        resources->image(Image(&impl), [resources, generator, missing,
                                        invalid](std::shared_ptr<Resource const> const& resource) {
            if (!resource) throw std::runtime_error(missing);
            generator->_resource = resource;
            resources->measure(resource, [resources, generator, invalid](Resources::Measured const& measured) {
                if (measured.width == 0 || measured.height == 0) {
                    // The download went well: the bytes are what failed.
                    if (!measured.cause.empty()) {
                        resources->failed(Resources::canonical(generator->address().c_str()), measured.cause);
                    }
                    throw std::runtime_error(invalid);
                }
                generator->setImageDimensions(measured.width, measured.height);
            });
        });
        return generator;
    }

    if (resources == nullptr) throw std::runtime_error(invalid);
    PreparedImage impl(*this, address);
    resources->dimension(Image(&impl), [generator, invalid](Dimension const& size) {
        if (size.width == 0 || size.height == 0) throw std::runtime_error(invalid);
        generator->setImageDimensions(size.width, size.height);
    });
    return generator;
}

std::shared_ptr<Element const> ImageBlock::personalize(Karvolin::Data const* data) const
{
    // Rendered texts stay as they are, the link's among them.
    if (_rendered) return std::make_shared<ImageBlock>(*this, data, _container);
    return std::make_shared<ImageBlock>(*this, data, std::make_shared<LinkContainer const>(*_container, data));
}

bool ImageBlock::compile(bool lenient) const
{
    // Texts rendered already are final; they are never compiled.
    if (_rendered) return true;
    bool const source = _image->source().compile(lenient);
    bool const alt = _image->alt().compile(lenient);
    bool const link = _container->compile(lenient);
    return source && alt && link;
}

void ImageBlock::problems(std::vector<std::string>& out) const
{
    for (std::string const& problem : _image->rules().problems()) out.push_back("Image: " + problem);
}

} // namespace Quillmere::Responsive
