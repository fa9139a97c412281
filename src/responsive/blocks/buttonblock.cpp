/*
 * Renders a button as a table whose cell holds the label, either as plain text or inside an "a"
 * element. The generator branches on the document version: above 20 it uses the common block row,
 * up to 20 it writes a shorter legacy row, and both paths call container() before generate(). The
 * parsed settings are shared by all copies, while personalising a block or rewriting its link
 * makes a copy with another link container.
 */
#include "responsive/blocks/buttonblock.h"

#include "html/comment.h"
#include "html/element.h"
#include "html/text.h"
#include "responsive/containerlink.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"

#include <cstring>
#include <string>

namespace Quillmere::Responsive {

namespace {

using Tag = Html::Dom::Element;

// A size class such as "small" is neither an integer nor an object, so it gives the default of 10
// above and below.
Paddings buttonSize(JSON::Value const& size)
{
    if (size.isInteger() || size.isObject()) return Paddings(size);
    return Paddings(0, 0, 10, 10);
}

// Fills in the default colour: {"size": 12} gives a new object with that size and "#ffffff", and a
// missing font gives an object with the colour alone.
JSON::Value colored(JSON::Value const& font)
{
    if (font.isObject() && !font.get("color").isNull()) return font;
    // A shallow copy: the document's own object stays as it was read.
    JSON::Value result = font.isObject() ? font.clone(false) : JSON::Value::newObject();
    result.set("color", JSON::Value("#ffffff"));
    return result;
}

std::string text(JSON::Value const& value)
{
    // The explicit size keeps a string with a zero byte inside it whole.
    if (value.isString()) return std::string(value.c_str(), value.size());
    // The pointer may be null, and a std::string must not be built from a null pointer.
    char const* json = value.c_str();
    return json != nullptr ? json : "";
}

} // namespace

ButtonBlock::ButtonSize::ButtonSize(JSON::Value const& size) : Paddings(buttonSize(size)) {}

ButtonBlock::ButtonFont::ButtonFont(Version const& version, JSON::Value const& font) : Font(version, colored(font)) {}

// "size" is used twice: parsed here as paddings, and read again from the kept JSON by size() as
// the class name of old versions.
ButtonBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _json(json),
      _version(version),
      _label(version, json.get("label")),
      _rules(version, json.get("rewrite").get("links")),
      _size(json.get("size")),
      _properties(json),
      _font(version, json.get("font"))
{
}

std::string ButtonBlock::ReadOnly::size() const
{
    JSON::Value const size = _json.get("size");
    return size.isNull() ? "small" : text(size);
}

std::string ButtonBlock::ReadOnly::color() const
{
    JSON::Value const color = _json.get("color");
    if (color.isNull()) return "#2ba6cb";
    std::string name = text(color);
    // The oldest documents named the colours of their palette.
    if (_version <= 15) {
        // The match is exact: "Blue" or "#ff0000" passes through unchanged, and above version 15
        // so does "red".
        if (name == "blue") return "#2ba6cb";
        if (name == "red") return "#c60f13";
        if (name == "gray" || name == "grey") return "#e9e9e9";
        if (name == "green") return "#5da423";
    }
    return name;
}

std::string ButtonBlock::ReadOnly::corners() const
{
    return text(_json.get("corners"));
}

void ButtonBlock::ButtonGenerator::row(Html::Dom::Element& table) const
{
    ButtonBlock const& block = *_block;
    if (block.button().version() > 20) {
        BlockGenerator::row(table);
        return;
    }

    if ((flags() & OutputFlags::typeAttribute) != 0) table.attribute("data-type", block.type());
    Tag outerRow(table, "tr");
    Tag wrapper(outerRow, "td");
    wrapper.addClass("wrapper last");

    Tag grid(wrapper, "table");
    grid.addClass("twelve columns");
    BlockGenerator::visibility(grid);
    Tag gridRow(grid, "tr");
    Tag cell(gridRow, "td");
    // The margins and paddings come off the width; there is never less than
    // nothing left.
    Block::ReadOnly const& layout = block.layout();
    // With a context of 580, margins of 10 and paddings of 5 on each side, the cell is 580 - 20 -
    // 10 = 550 wide. Up to version 16 the margin is already 0, its values having moved to the
    // padding, so nothing is taken off twice.
    int32_t const width = layout.padding().inside(layout.margin().inside(block.context().width()));
    cell.attribute("width", std::to_string(width).c_str());
    container(cell);

    Html::Dom::Comment(gridRow, "[if !mso]><!-- ");
    Tag expander(gridRow, "td");
    expander.addClass("expander");
    Html::Dom::Comment(gridRow, "<![endif]");

    generate(cell);
}

void ButtonBlock::ButtonGenerator::container(Html::Dom::Element& cell) const
{
    ButtonBlock const& block = *_block;
    if (block.button().version() > 20) {
        BlockGenerator::container(cell);
        return;
    }
    block.background().css(cell);
    // The padding is not written on this cell: for versions 19 and 20 generate() puts it on the
    // button's inner cell instead.
    block.layout().margin().css(cell);
    block.layout().container().css(cell);
    block.layout().container().attributes(cell);
}

void ButtonBlock::ButtonGenerator::generate(Html::Dom::Element& cell) const
{
    ButtonBlock const& block = *_block;
    ReadOnly const& button = block.button();
    Version const& version = button.version();
    LinkContainer const& link = block.container();

    // Rendered first: a label that fails leaves nothing half-written.
    std::string const label = button.label().process(block.data(), (flags() & OutputFlags::lenient) != 0);
    std::string const color = button.color();

    // Versions 19 and 20 wrote the margin here and took it back.
    if (version == 19 || version == 20) {
        // This relies on container() having run before. The margin still narrows the cell's width
        // in row(), but no longer shows as padding.
        for (char const* side : {"padding-top", "padding-bottom", "padding-left", "padding-right"}) cell.css(side, "");
    }

    Tag table(cell, "table");
    block.visibility().addClass(block.context(), table);
    std::string const corners = button.corners();
    if (!corners.empty()) table.addClass(corners.c_str());

    // A link that is not valid for its data leaves a button without an "a" element, so the label,
    // font and attributes go on the cell itself.
    bool const linked = link.link().valid(link.data());
    Tag row(table, "tr");
    Tag inner(row, "td");
    if (!linked) {
        Html::Dom::Text(inner, label.c_str());
        button.font().css(inner);
        button.properties().attributes(inner);
    }
    // The css stays on the cell with or without a link; only the font and the attributes move to
    // the "a" element.
    button.properties().css(inner);

    if (version > 20) {
        table.addClass("button");
        button.paddings().css(inner);
        inner.attribute("align", "center");
        inner.css("background", color);
        // The colour is repeated as an attribute for mail clients that ignore the css background.
        inner.attribute("bgcolor", color.c_str());
    } else {
        if (version <= 18) {
            std::string const size = button.size();
            // "small" becomes "small-button", while "button" is used as it stands. The temporary
            // string lives until addClass() returns.
            table.addClass(size == "button" ? "button" : (size + "-button").c_str());
        } else {
            table.addClass("button");
            block.layout().padding().css(inner);
        }
        inner.css("background", color);
    }

    if (linked) {
        Tag a = inner.append("a", label.c_str());
        link.readOnly().css(a);
        link.attributes(a);
        button.font().css(a);
        button.properties().attributes(a);
    }
}

ButtonBlock::ButtonBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json),
      _button(std::make_shared<ReadOnly const>(context->version(), json)),
      _container(std::make_shared<LinkContainer const>(context->version(), json.get("link"), nullptr))
{
}

ButtonBlock::ButtonBlock(ButtonBlock const& other, Karvolin::Data const* data,
                         std::shared_ptr<LinkContainer const> container)
    : Block(other, data), _button(other._button), _container(std::move(container))
{
}

JSON::Value ButtonBlock::json() const
{
    // The clone must be deep: the JSON is shared by all copies of the block, and members are
    // replaced below.
    NonEmpty result(Element::json().clone(true));
    result.set("label", _button->label().process(data(), true));
    result.set("link", _container->json());
    // A font that was given says which colour the label really has.
    if (result.get("font").isObject()) result.set("font", _button->font().json().clone(true));
    return result;
}

std::shared_ptr<Element const> ButtonBlock::modifyLink(LinkModifier& modifier) const
{
    // Rendered leniently, so that a failing label does not keep the link from being rewritten. The
    // local string keeps the pointer given to Link valid while the link is in use.
    std::string const label = _button->label().process(data(), true);
    ContainerLink container(_container);
    Link link(&container, label.c_str());
    if (!link) return nullptr;
    modifier.replaceLink(link);
    // The block's own rules see the address as the document's left it.
    _button->rules().replaceLink(link);
    // copy() stays null until something is written, so an untouched link costs no new block.
    if (!container.copy()) return nullptr;
    return std::make_shared<ButtonBlock>(*this, data(), container.copy());
}

std::shared_ptr<Generator const> ButtonBlock::prepare(Resources*, unsigned flags) const
{
    return std::make_shared<ButtonGenerator>(flags, this);
}

std::shared_ptr<Element const> ButtonBlock::personalize(Karvolin::Data const* data) const
{
    // Both parts need the new data: the label is rendered with the block's, the link with its
    // container's. Changing one alone would mix two recipients in one button.
    return std::make_shared<ButtonBlock>(*this, data, std::make_shared<LinkContainer const>(*_container, data));
}

bool ButtonBlock::compile(bool lenient) const
{
    // Both results are computed before they are joined; a single && expression would skip the
    // link's templates once the label had failed.
    bool const label = _button->label().compile(lenient);
    bool const link = _container->compile(lenient);
    return label && link;
}

void ButtonBlock::problems(std::vector<std::string>& out) const
{
    for (std::string const& problem : _button->rules().problems()) out.push_back("Button: " + problem);
}

} // namespace Quillmere::Responsive
