#include "responsive/blocks/column.h"

#include "html/comment.h"
#include "html/element.h"

#include <string>

namespace Quillmere::Responsive {

namespace {

int32_t widthOf(Context const& parent, uint8_t size)
{
    int32_t const room = parent.width() < 0 ? 0 : parent.width();
    // The grid's twelve units share the parent's width plus one gutter.
    double const width = (room + 20.0) / 12.0 * size - 20.0;
    // A column never reaches past its row, and never has a negative width.
    if (width >= room) return room;
    return width <= 0.0 ? 0 : static_cast<int32_t>(width);
}

} // namespace

Column::ReadOnly::ReadOnly(std::shared_ptr<Context const> parent, uint8_t size, JSON::Value const& json)
    : _parent(std::move(parent)), _size(size), _width(widthOf(*_parent, size)), _background(json), _json(json)
{
}

std::shared_ptr<Column const> Column::create(std::shared_ptr<Context const> const& parent, uint8_t size,
                                             JSON::Value const& json)
{
    auto settings = std::make_shared<ReadOnly const>(parent, size, json);
    Elements blocks(settings, json);
    return std::make_shared<Column const>(std::move(settings), std::move(blocks));
}

char const* Column::classname(uint8_t size)
{
    static char const* const names[] = {"twelve columns", "one column",   "two columns",   "three columns",
                                        "four columns",   "five columns", "six columns",   "seven columns",
                                        "eight columns",  "nine columns", "ten columns",   "eleven columns"};
    return size < 12 ? names[size] : names[0];
}

void Column::ColumnGenerator::prepare(MIME& mime) const
{
    // Blocks the output leaves out add nothing to the message either.
    for (auto const& block : _blocks) {
        if (block->enabled(_flags)) block->prepare(mime);
    }
}

void Column::ColumnGenerator::generate(Html::Dom::Element& cell) const
{
    using Html::Dom::Comment;
    using Html::Dom::Element;

    ReadOnly const& settings = *_column->settings();
    Element table(cell, "table");
    table.addClass(classname(settings.size()));
    settings.background().css(table);

    Element row(table, "tr");
    Element content(row, "td");
    int32_t const width = settings.width();
    content.attribute("width", std::to_string(width).c_str());
    for (auto const& block : _blocks) {
        if (block->enabled(_flags)) block->cell(content, width);
    }

    // Outlook has no media queries: the expander cell is hidden from it.
    Comment(row, "[if !mso]><!-- ");
    Element expander(row, "td");
    expander.addClass("expander");
    Comment(row, "<![endif]");
}

} // namespace Quillmere::Responsive
