/*
 * Turns the block's JSON into a gap of fixed height, a one-cell table, reading the settings once
 * and sharing them with each personalised copy.
 */
#include "responsive/blocks/spacerblock.h"

#include "html/element.h"

#include <algorithm>
#include <string>

namespace Quillmere::Responsive {

// A height of -5 becomes 0; 50 stands in only where the member is missing.
SpacerBlock::ReadOnly::ReadOnly(JSON::Value const& json)
    : _height(json.contains("height") ? std::max<int64_t>(json.get("height").numeric(), 0) : 50), _properties(json)
{
}

SpacerBlock::SpacerBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : IndependentBlock(context, json), _spacer(std::make_shared<ReadOnly const>(json))
{
}

SpacerBlock::SpacerBlock(SpacerBlock const& other, Karvolin::Data const* data)
    : IndependentBlock(other, data), _spacer(other._spacer)
{
}

std::shared_ptr<Element const> SpacerBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<SpacerBlock>(*this, data);
}

void SpacerBlock::generate(Html::Dom::Element& cell) const
{
    Html::Dom::Element table(cell, "table");
    table.attribute("class", "spacer");
    Html::Dom::Element row(table, "tr");
    Html::Dom::Element space = row.append("td", " ");
    space.css("font-size", "0");
    space.css("line-height", "0");
    space.attribute("height", std::to_string(_spacer->height()).c_str());
    // Comes after the defaults above, so that the block's own attributes and css are applied last.
    _spacer->properties().attributes(space);
    _spacer->properties().css(space);
}

} // namespace Quillmere::Responsive
