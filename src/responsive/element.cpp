/*
 * Turns a JSON item into an element through a table of type names, and supplies defaults for the
 * element classes. The element keeps what it read in a shared settings block that copies reuse,
 * each copy with its own data pointer. Modifying feeds the JSON back through creation for a block
 * replacement, then rewrites images and links on the outcome.
 */
#include "responsive/element.h"

#include "responsive/blockmodifier.h"
#include "responsive/blocks/buttonblock.h"
#include "responsive/blocks/columns.h"
#include "responsive/blocks/container.h"
#include "responsive/blocks/feedblock.h"
#include "responsive/blocks/followblock.h"
#include "responsive/blocks/headingblock.h"
#include "responsive/blocks/htmlblock.h"
#include "responsive/blocks/imageblock.h"
#include "responsive/blocks/importblock.h"
#include "responsive/blocks/linkblock.h"
#include "responsive/blocks/separatorblock.h"
#include "responsive/blocks/shareblock.h"
#include "responsive/blocks/spacerblock.h"
#include "responsive/blocks/textblock.h"
#include "responsive/blocks/videoblock.h"
#include "responsive/dummy.h"
#include "responsive/generator.h"
#include "responsive/imagemodifier.h"
#include "responsive/linkmodifier.h"

namespace Quillmere::Responsive {

// The context is dereferenced here for its version, so it must not be null. The background reads
// the whole object, the visibility only its own member.
Element::ReadOnly::ReadOnly(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : _context(context), _background(json), _json(json), _visibility(context->version(), json.get("visibility"))
{
}

// The keys are string literals, so the stored pointers stay valid; Less compares their text, not
// their addresses.
Element::Factories const& Element::factories()
{
    // The block classes enter their type names here as they are added; a
    // name missing from the table reads as a Dummy.
    static Factories const table = {
        {"text", Factory<TextBlock>},
        {"separator", Factory<SeparatorBlock>},
        {"button", Factory<ButtonBlock>},
        {"spacer", Factory<SpacerBlock>},
        // Three names, one block: only its JSON keeps the name it was read with.
        {"link", Factory<LinkBlock>},
        {"unsubscribe", Factory<LinkBlock>},
        {"webversion", Factory<LinkBlock>},
        {"heading", Factory<HeadingBlock>},
        {"html", Factory<HtmlBlock>},
        {"image", Factory<ImageBlock>},
        {"columns", Factory<Columns>},
        {"feed", Factory<FeedBlock>},
        {"container", Factory<Container>},
        {"import", Factory<ImportBlock>},
        {"video", Factory<VideoBlock>},
        {"follow", Factory<FollowBlock>},
        {"share", Factory<ShareBlock>},
    };
    return table;
}

std::shared_ptr<Element const> Element::create(std::shared_ptr<Context const> const& context, JSON::Value const& json)
{
    return create(factories(), context, json);
}

std::shared_ptr<Element const> Element::create(Factories const& factories, std::shared_ptr<Context const> const& context,
                                               JSON::Value const& json)
{
    char const* type = json.get("type").c_str();
    // At version 14 "text" becomes an HtmlBlock, at version 15 a TextBlock.
    if (type != nullptr) {
        // Old documents had no plain text block: their "text" was HTML.
        if (context->version() < 15 && std::strcmp(type, "text") == 0) type = "html";
        auto const found = factories.find(type);
        if (found != factories.end()) return found->second(context, json);
    }
    return std::make_shared<Dummy>(context, json);
}

Element::Element(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : _settings(std::make_shared<ReadOnly const>(context, json))
{
}

// Nothing is parsed again: only the settings pointer is shared, while the data belongs to this
// copy alone.
Element::Element(Element const& other, Karvolin::Data const* data) : _settings(other._settings), _data(data) {}

JSON::Value Element::json() const
{
    return _settings->json();
}

std::shared_ptr<Element const> Element::modifyImage(ImageModifier&) const
{
    return nullptr;
}

std::shared_ptr<Element const> Element::modifyLink(LinkModifier&) const
{
    return nullptr;
}

std::shared_ptr<Element const> Element::modify(Modifier& modifier) const
{
    // The result owns the latest replacement and stays null until there is one; current points at
    // the element the next step reads.
    std::shared_ptr<Element const> result;
    Element const* current = this;

    if (modifier.isBlockModifier()) {
        auto& blocks = dynamic_cast<BlockModifier&>(modifier);
        auto const& where = _settings->context();
        // Creation gives at least a Dummy, so personalizing needs no null check. Personalizing may
        // itself give null; then, as with nested columns, the original goes on to the next steps.
        std::shared_ptr<Element const> replacement = create(where, blocks.replaceBlock(current->json()));
        // A replacement in a recipient's copy serves that recipient: it gets
        // the same data, or its templates would show their source.
        if (_data != nullptr) replacement = replacement->personalize(_data);
        // Columns cannot be nested.
        if (replacement && !(where->nested() && std::strcmp(replacement->type(), "columns") == 0)) {
            result = std::move(replacement);
            current = result.get();
        }
    }
    if (modifier.isImageModifier()) {
        auto replacement = current->modifyImage(dynamic_cast<ImageModifier&>(modifier));
        if (replacement) {
            // This may free the block replacement that current points to, so current must be moved
            // on at once.
            result = std::move(replacement);
            current = result.get();
        }
    }
    if (modifier.isLinkModifier()) {
        auto replacement = current->modifyLink(dynamic_cast<LinkModifier&>(modifier));
        // No step follows, so current is left as it is.
        if (replacement) result = std::move(replacement);
    }
    return result;
}

void Element::expand(Resources*, std::function<void(std::shared_ptr<Element const>&&)> const& callback) const
{
    // Throws std::bad_weak_ptr if no shared pointer owns this element.
    callback(shared_from_this());
}

unsigned Element::images() const
{
    return 0;
}

bool Element::compile(bool) const
{
    return true;
}

bool Element::enabled(unsigned flags) const
{
    // Tested against this copy's data, so copies sharing the same settings can answer differently.
    return _settings->visibility().enabled(flags, _data);
}

} // namespace Quillmere::Responsive
