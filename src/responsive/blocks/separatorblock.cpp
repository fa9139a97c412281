/*
 * Writes a separator as a one-cell table whose cell shows the rule as its top border. The
 * constructor wraps the JSON in one settings object, and copies made for a recipient point to that
 * same object. Colour, style and thickness are read from it anew whenever generate() runs, while
 * the width comes from the context and the block's layout.
 */
#include "responsive/blocks/separatorblock.h"

#include "html/element.h"
#include "xml/functions.h"

#include <algorithm>
#include <new>
#include <string>

namespace Quillmere::Responsive {

namespace {

// The fallback is used where c_str() has nothing to give, not for an empty string: "" is returned
// as it is.
std::string text(JSON::Value const& value, char const* fallback)
{
    if (value.isString()) return std::string(value.c_str(), value.size());
    char const* json = value.c_str();
    return json != nullptr ? json : fallback;
}

// Appends the entity reference "&nbsp;" (not its character) as the last
// child: mail readers that drop empty cells keep this one.
void noBreakSpace(Html::Dom::Element& cell)
{
    // The new node has no parent yet, so it belongs to this function until addChild() succeeds; on
    // failure it must be freed here.
    xmlNode* const reference = XML::newReference(cell.node()->doc, reinterpret_cast<xmlChar const*>("&nbsp;"));
    if (reference == nullptr) throw std::bad_alloc();
    if (XML::addChild(cell.node(), reference) == nullptr) {
        XML::freeNode(reference);
        throw std::bad_alloc();
    }
}

} // namespace

SeparatorBlock::SeparatorBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : IndependentBlock(context, json), _separator(std::make_shared<ReadOnly const>(json))
{
}

SeparatorBlock::SeparatorBlock(SeparatorBlock const& other, Karvolin::Data const* data)
    : IndependentBlock(other, data), _separator(other._separator)
{
}

std::shared_ptr<Element const> SeparatorBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<SeparatorBlock>(*this, data);
}

void SeparatorBlock::generate(Html::Dom::Element& cell) const
{
    JSON::Value const& json = _separator->json();
    Block::ReadOnly const& layout = this->layout();
    std::string const width = std::to_string(layout.padding().inside(layout.margin().inside(context().width())));
    // The default 4 applies when the key is missing. A present value goes through numeric() and is
    // held at 0 or above, so -3 gives "0px".
    std::string const thickness =
        json.contains("height") ? std::to_string(std::max<int64_t>(json.get("height").numeric(), 0)) : "4";

    Html::Dom::Element table(cell, "table");
    table.css("margin", "0 auto");
    table.addClass("fluid-separator");
    table.attribute("width", width.c_str());
    Html::Dom::Element row(table, "tr");
    Html::Dom::Element rule(row, "td");
    noBreakSpace(rule);
    rule.addClass("separator");
    rule.css("width", width + "px!important");
    rule.css("border-top-color", text(json.get("color"), "#cccccc"));
    rule.css("border-top-style", text(json.get("style"), "solid"));
    rule.css("border-top-width", thickness + "px");
    // Applied after the defaults above, so that the block's own settings come on top of them.
    _separator->properties().css(rule);
    _separator->properties().attributes(rule);
}

} // namespace Quillmere::Responsive
