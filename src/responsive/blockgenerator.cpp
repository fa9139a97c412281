#include "responsive/blockgenerator.h"

#include "html/comment.h"
#include "html/element.h"
#include "responsive/block.h"

#include <string>

namespace Quillmere::Responsive {

void BlockGenerator::row(Html::Dom::Element& table) const
{
    using Html::Dom::Comment;
    using Html::Dom::Element;

    // Margins wider than the context leave no room rather than a width that
    // wraps around.
    std::string const width = std::to_string(_block->layout().margin().inside(_block->context().width()));

    if ((_flags & typeAttribute) != 0) table.attribute("data-type", _block->type());

    Element outerRow(table, "tr");
    Element outer(outerRow, "td");
    margin(outer);
    outer.attribute("width", "100%");

    Element wrapperTable(outer, "table");
    Element wrapperRow(wrapperTable, "tr");
    Element wrapper(wrapperRow, "td");
    wrapper.addClass("wrapper last");

    Element grid(wrapper, "table");
    grid.addClass("twelve columns");
    BlockGenerator::visibility(grid);
    grid.css("width", width + "px");
    grid.attribute("width", width.c_str());

    Element gridRow(grid, "tr");
    Element content(gridRow, "td");
    content.attribute("width", width.c_str());
    container(content);

    // Outlook has no media queries: the expander cell is hidden from it.
    Comment(gridRow, "[if !mso]><!-- ");
    Element expander(gridRow, "td");
    expander.addClass("expander");
    Comment(gridRow, "<![endif]");

    generate(content);
}

void BlockGenerator::container(Html::Dom::Element& cell) const
{
    Block::ReadOnly const& layout = _block->layout();
    char const* color = _block->background().color();
    if (color != nullptr) cell.css("background-color", color);
    layout.padding().css(cell);
    layout.container().css(cell);
    layout.container().attributes(cell);
}

void BlockGenerator::margin(Html::Dom::Element& cell) const
{
    _block->layout().margin().css(cell);
}

bool BlockGenerator::enabled(unsigned flags) const
{
    return _block->enabled(flags);
}

void BlockGenerator::visibility(Html::Dom::Element& element) const
{
    _block->visibility().addClass(_block->context(), element);
}

} // namespace Quillmere::Responsive
