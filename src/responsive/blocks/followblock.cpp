/*
 * Writes a row of linked service icons. A block reads its JSON once into shared settings, which
 * own the platforms, and builds one link for each platform; copies share the settings but copy the
 * links, so links can be rewritten per copy. Platform, link and icon generator are matched by
 * index alone, so the three lists must keep the same order. prepare() makes the generators, which
 * point back at the block without owning it, and starts loading icons that are to be embedded;
 * generate() lays the icons out in the shared grid, and the generator's prepare() adds the
 * pictures to the message.
 */
#include "responsive/blocks/followblock.h"

#include "html/element.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/dummy.h"

#include <optional>
#include <set>

namespace Quillmere::Responsive {

namespace {

using Tag = Html::Dom::Element;

// Keeps the order of the JSON members, which becomes the icon order. The result holds no null
// entry, so the callers dereference without a check.
std::vector<std::unique_ptr<Platform::Base const>> platformsOf(Version const& version, JSON::Value const& json)
{
    std::vector<std::unique_ptr<Platform::Base const>> result;
    json.get("platforms").members([&](char const* name, JSON::Value const& settings) {
        auto platform = Platform::Base::create(version, name, settings);
        // A name that create() does not know still takes its place in the list, so the number of
        // platforms equals the number of members.
        if (!platform) platform = std::make_unique<Platform::Dummy const>(version, name, settings);
        result.push_back(std::move(platform));
    });
    return result;
}

} // namespace

FollowBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : SocialIcons(json, "Rounded"),
      _json(json),
      _version(version),
      _font(version, json.get("font")),
      _label(version, json.get("label")),
      _platforms(platformsOf(version, json))
{
}

FollowBlock::ReadOnly::~ReadOnly() = default;

// The base class is built before _block is set, so its arguments go through the parameter.
FollowBlock::PlatformGenerator::PlatformGenerator(FollowBlock const* block, size_t index, bool embed, bool lenient)
    : SocialIcon(block->follow().platforms()[index].get(),
                 block->follow().platforms()[index]->icon(block->follow().iconType().c_str()), embed, lenient,
                 "Follow"),
      _block(block),
      _index(index)
{
}

void FollowBlock::PlatformGenerator::generate(Html::Dom::Element& cell) const
{
    FollowBlock const& block = *_block;
    ReadOnly const& follow = block.follow();
    // The link comes from the block, not from the shared settings: it may have been rewritten or
    // personalised in this copy.
    FollowLink const& link = *block.links()[_index];
    cell.attribute("align", follow.align().c_str());
    std::string const address = link.url();

    // From version 26 the icon sits in a cell of its own, which carries the
    // spacing (Outlook ignores margins on pictures).
    bool const boxed = follow.version() >= 26;
    // Optional, so that the tags exist only when needed yet live on after the if; they are
    // destroyed innermost first.
    std::optional<Tag> table, row, box;
    if (boxed) {
        table.emplace(cell, "table");
        row.emplace(*table, "tr");
        box.emplace(*row, "td");
    }
    // From here on the code is the same for both layouts: the link and the picture go into
    // whichever cell holds the icon.
    Tag& holder = boxed ? *box : cell;

    std::optional<Tag> a;
    if (!address.empty()) {
        a.emplace(holder, "a");
        link.attributes([&a](char const* name, char const* value) { a->attribute(name, value); });
    }
    Tag img = picture(a ? static_cast<Html::Dom::Node const&>(*a) : holder, follow.size());
    // The same 5px on the same three sides, as padding of the inner cell from version 26 and as
    // margin of the picture up to version 25. The left side gets none.
    if (boxed) {
        for (char const* side : {"padding-top", "padding-right", "padding-bottom"}) holder.css(side, "5px");
    } else {
        for (char const* side : {"margin-right", "margin-top", "margin-bottom"}) img.css(side, "5px");
    }
}

FollowBlock::FollowGenerator::FollowGenerator(unsigned flags, FollowBlock const* block)
    : BlockGenerator(flags, block), _block(block)
{
}

void FollowBlock::FollowGenerator::container(Html::Dom::Element& cell) const
{
    BlockGenerator::container(cell);
    std::string const align = _block->follow().align();
    cell.css("text-align", align);
    cell.attribute("align", align.c_str());
}

void FollowBlock::FollowGenerator::generate(Html::Dom::Element& cell) const
{
    FollowBlock const& block = *_block;
    ReadOnly const& follow = block.follow();
    // Rendered before the grid is started, so a label that fails throws with no part of the grid
    // written.
    std::string const label = follow.label().process(block.data(), (flags() & OutputFlags::lenient) != 0);
    Block::ReadOnly const& layout = block.layout();
    // The width left for the icons, computed in 64 bits from the first term on: a width of 600
    // with margins of 10 and paddings of 5 on both sides leaves 570.
    int64_t const available = int64_t{block.context().width()} - layout.margin().left() - layout.margin().right() -
                              layout.padding().left() - layout.padding().right();
    follow.grid(cell, label, follow.font(), available, _platforms.size(),
                [this](size_t index, Html::Dom::Element& icon) { _platforms[index]->generate(icon); });
}

void FollowBlock::FollowGenerator::prepare(MIME& mime) const
{
    // One set serves all icons of the message part, so each embed() call can see what the earlier
    // ones recorded.
    std::set<std::string> done;
    for (auto const& platform : _platforms) platform->embed(mime, done);
}

FollowBlock::FollowBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json), _follow(std::make_shared<ReadOnly const>(context->version(), json))
{
    // The links point into platforms that _follow owns. _follow is declared before _links and so
    // is destroyed after them.
    for (auto const& platform : _follow->platforms()) _links.push_back(std::make_unique<FollowLink>(platform.get()));
}

FollowBlock::FollowBlock(FollowBlock const& other, Karvolin::Data const* data)
    : Block(other, data), _follow(other._follow)
{
    // Copied from the other block's links rather than rebuilt from the platforms, which would lose
    // rewritten addresses. Sharing _follow keeps the platforms behind the copied links alive.
    for (auto const& link : other._links) _links.push_back(std::make_unique<FollowLink>(*link, data));
}

FollowBlock::~FollowBlock() = default;

JSON::Value FollowBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    // Always lenient, whatever flags the block was prepared with.
    result.set("label", _follow->label().process(data(), true));

    // Without an object of platforms the links go to one that is not part
    // of the result.
    JSON::Value platforms = result.get("platforms");
    if (!platforms.isObject()) platforms = JSON::Value::newObject();
    for (auto const& link : _links) {
        char const* const name = link->platform().name().c_str();
        // A deep copy: the result must not share the block's settings.
        JSON::Value const attributes = link->attributes().clone(true);
        JSON::Value member = platforms.get(name);
        if (member.isObject()) {
            // Writes through to the object inside platforms, so the member need not be set again;
            // the replacement below is a new object and must be.
            member.set("attributes", attributes);
        } else {
            JSON::Value replacement = JSON::Value::newObject();
            replacement.set("identifier", member);
            replacement.set("attributes", attributes);
            platforms.set(name, replacement);
        }
    }
    return result;
}

std::shared_ptr<Element const> FollowBlock::modifyLink(LinkModifier& modifier) const
{
    auto copy = std::make_shared<FollowBlock>(*this, data());
    // Every platform link, whatever its address: the modifier decides.
    for (auto const& link : copy->_links) {
        // The handle wraps the link of the copy, so this block stays as it was. The copy is
        // returned even when the modifier changed nothing.
        Link handle(link.get(), nullptr);
        modifier.replaceLink(handle);
    }
    return copy;
}

std::shared_ptr<Generator const> FollowBlock::prepare(Resources* resources, unsigned flags) const
{
    // The web version refers to its icons by address even when embedding is asked for.
    bool const embed = (flags & OutputFlags::embed) != 0 && (flags & OutputFlags::webVersion) == 0;
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    auto generator = std::make_shared<FollowGenerator>(flags, this);
    for (size_t i = 0; i < _follow->platforms().size(); ++i) {
        auto platform = std::make_shared<PlatformGenerator>(this, i, embed, lenient);
        // Loading starts here, before generate(), so that the icons can arrive in between.
        if (embed) platform->initEmbed(resources);
        generator->_platforms.push_back(std::move(platform));
    }
    return generator;
}

std::shared_ptr<Element const> FollowBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<FollowBlock>(*this, data);
}

unsigned FollowBlock::images() const
{
    return static_cast<unsigned>(_follow->platforms().size());
}

} // namespace Quillmere::Responsive
