/*
 * Turns a list of platform names into a grid of linked icons. The platforms, the links and the
 * generator's icons are three lists in the same order, and one index is used across them. Settings
 * are shared between copies, whereas the container and links are made anew for a recipient or a
 * link modifier. For output, prepare() builds the icons and starts their loading; pictures have to
 * arrive before generate() runs to be referred to by Content-ID, and the MIME step then adds them
 * to the message.
 */
#include "responsive/blocks/shareblock.h"

#include "html/element.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/modifiedattributes.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/dummy.h"

#include <set>

namespace Quillmere::Responsive {

namespace {

using Tag = Html::Dom::Element;

// Builds the platforms in the order of the names. Skipped entries leave no gap: "twitter", 5,
// "facebook" gives the platforms 0 and 1, so later indexes count platforms, not array positions.
std::vector<std::unique_ptr<Platform::Base const>> platformsOf(Version const& version, JSON::Value const& json)
{
    std::vector<std::unique_ptr<Platform::Base const>> result;
    JSON::Value const names = json.get("platforms");
    if (!names.isArray()) return result;
    for (size_t i = 0, count = names.size(); i < count; ++i) {
        JSON::Value const name = names.element(i);
        if (!name.isString()) continue;
        // A name with a NUL byte in it is known by the part before it.
        char const* const text = name.c_str();
        JSON::Value const settings = json.get(text);
        auto platform = Platform::Base::create(version, text, settings);
        // A name that create() does not know still gets an object, so the links and icons built
        // from this list never meet a null platform.
        if (!platform) platform = std::make_unique<Platform::Dummy const>(version, text, settings);
        result.push_back(std::move(platform));
    }
    return result;
}

// The link object of the shared page: "link" when the block has one (even
// a null one), else the block itself.
JSON::Value linkOf(JSON::Value const& json)
{
    return json.contains("link") ? json.get("link") : json;
}

} // namespace

ShareBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : SocialIcons(json, "rounded"),
      _json(json),
      _font(version, json.get("font")),
      _description(version, json.get("description")),
      _label(version, json.get("label")),
      _platforms(platformsOf(version, json))
{
}

ShareBlock::ReadOnly::~ReadOnly() = default;

ShareBlock::PlatformGenerator::PlatformGenerator(ShareBlock const* block, size_t index, bool embed, bool lenient)
    : SocialIcon(block->share().platforms()[index].get(),
                 block->share().platforms()[index]->icon(block->share().iconType().c_str()), embed, lenient, "Share"),
      _block(block),
      _index(index)
{
}

void ShareBlock::PlatformGenerator::generate(Html::Dom::Element& cell) const
{
    ShareBlock const& block = *_block;
    cell.attribute("align", block.share().align().c_str());
    Tag a(cell, "a");
    // "href" comes first; an attribute "href" of the link's own replaces it.
    block.links()[_index]->attributes([&a](char const* name, char const* value) { a.attribute(name, value); });
    Tag img = picture(a, block.share().size());
    // The 5 px on the right is the same 5 that perRow() adds to the icon size when it counts the
    // icons of a row.
    for (char const* side : {"margin-right", "margin-top", "margin-bottom"}) img.css(side, "5px");
}

ShareBlock::ShareGenerator::ShareGenerator(unsigned flags, ShareBlock const* block)
    : BlockGenerator(flags, block), _block(block)
{
}

void ShareBlock::ShareGenerator::container(Html::Dom::Element& cell) const
{
    BlockGenerator::container(cell);
    std::string const align = _block->share().align();
    cell.css("text-align", align);
    cell.attribute("align", align.c_str());
}

void ShareBlock::ShareGenerator::generate(Html::Dom::Element& cell) const
{
    ShareBlock const& block = *_block;
    ReadOnly const& share = block.share();
    std::string const label = share.label().process(block.data(), (flags() & OutputFlags::lenient) != 0);
    Block::ReadOnly const& layout = block.layout();
    // Kept signed and not held at 0, because perRow() tells the two apart: a negative width puts
    // all icons in one row, while 0 puts one icon in each. With 600 px less 10 px on all four
    // sides counted here, 560 / (32 + 5) gives 15 icons per row.
    int64_t const available = int64_t{block.context().width()} - layout.margin().left() - layout.margin().right() -
                              layout.padding().left() - layout.padding().right();
    share.grid(cell, label, share.font(), available, _platforms.size(),
               [this](size_t index, Html::Dom::Element& icon) { _platforms[index]->generate(icon); });
}

void ShareBlock::ShareGenerator::prepare(MIME& mime) const
{
    // One set for the whole block, so a picture shown by two icons is added to the message once.
    std::set<std::string> done;
    for (auto const& platform : _platforms) platform->embed(mime, done);
}

// The links keep plain pointers to the description, the container and the platforms. Both owners
// must therefore be set before the loop runs, and being declared before _links they are also
// released after it.
ShareBlock::ShareBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json),
      _share(std::make_shared<ReadOnly const>(context->version(), json)),
      _container(std::make_shared<LinkContainer const>(context->version(), linkOf(json), nullptr))
{
    for (auto const& platform : _share->platforms())
        _links.push_back(std::make_unique<ShareLink>(&_share->description(), _container.get(), platform.get()));
}

ShareBlock::ShareBlock(ShareBlock const& other, Karvolin::Data const* data,
                       std::shared_ptr<LinkContainer const> container)
    : Block(other, data), _share(other._share), _container(std::move(container))
{
    // Description and platform pointers stay valid because _share is the same object; the
    // container pointer has to be replaced by this copy's own.
    for (auto const& link : other._links) _links.push_back(std::make_unique<ShareLink>(*link, _container.get(), data));
}

ShareBlock::~ShareBlock() = default;

JSON::Value ShareBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    result.set("label", _share->label().process(data(), true));
    result.set("description", _share->description().process(data(), true));

    JSON::Value const base = result.get("link").get("attributes");
    // For a platform listed twice both links write to the same member, so the later one decides
    // what stays there.
    for (auto const& link : _links) {
        char const* const name = link->platform().name().c_str();
        // Deep copies: the result must not share the block's settings.
        JSON::Value const changed = ModifiedAttributes(base, link->attributes()).clone(true);
        JSON::Value member = result.get(name);
        // With "target" equal in both and "rel" present in the link alone, the member's
        // "attributes" becomes just "rel". A member that is no object cannot hold attributes and
        // is replaced.
        if (changed.size() > 0) {
            if (member.isObject()) {
                member.set("attributes", changed);
            } else {
                JSON::Value replacement = JSON::Value::newObject();
                replacement.set("attributes", changed);
                result.JSON::Value::set(name, replacement);
            }
        } else if (member.isObject()) {
            // Nothing differs from the base, so attributes read from the document are dropped
            // rather than repeated.
            member.remove("attributes");
        }
    }
    return result;
}

std::shared_ptr<Element const> ShareBlock::modifyLink(LinkModifier& modifier) const
{
    // The modifier works on the copy, whose links have their own addresses and attributes; this
    // block stays unchanged.
    auto copy = std::make_shared<ShareBlock>(*this, data(), _container->writable());
    // Every platform link, whatever its address: the modifier decides.
    for (auto const& link : copy->_links) {
        Link handle(link.get(), nullptr);
        modifier.replaceLink(handle);
    }
    return copy;
}

std::shared_ptr<Generator const> ShareBlock::prepare(Resources* resources, unsigned flags) const
{
    // The web version flag wins over embedding: with both set, the icons keep their own addresses.
    bool const embed = (flags & OutputFlags::embed) != 0 && (flags & OutputFlags::webVersion) == 0;
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    auto generator = std::make_shared<ShareGenerator>(flags, this);
    for (size_t i = 0; i < _share->platforms().size(); ++i) {
        auto platform = std::make_shared<PlatformGenerator>(this, i, embed, lenient);
        // The icon must already be held by a shared_ptr here, since initEmbed() calls
        // shared_from_this() for its callback.
        if (embed) platform->initEmbed(resources);
        generator->_platforms.push_back(std::move(platform));
    }
    return generator;
}

std::shared_ptr<Element const> ShareBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<ShareBlock>(*this, data, std::make_shared<LinkContainer const>(*_container, data));
}

unsigned ShareBlock::images() const
{
    return static_cast<unsigned>(_share->platforms().size());
}

} // namespace Quillmere::Responsive
