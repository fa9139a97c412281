/*
 * Lays a content block out as nested tables and fills the innermost content cell. row() gets the
 * frame from the RowFrames current for the table's document, or builds it directly when there is
 * none, then container() styles the cell and generate() writes the content. What differs between
 * blocks of one shape must be written after the frame is obtained, not in frame().
 */
#include "responsive/blockgenerator.h"

#include "html/comment.h"
#include "html/element.h"
#include "responsive/block.h"
#include "responsive/rowframes.h"

#include <cstdint>
#include <string>

namespace Quillmere::Responsive {

void BlockGenerator::row(Html::Dom::Element& table) const
{
    // Margins wider than the context leave no room rather than a width that
    // wraps around.
    int32_t const width = _block->layout().margin().inside(_block->context().width());

    if ((_flags & typeAttribute) != 0) table.attribute("data-type", _block->type());

    // The frame depends on the margin, the width and the device class
    // alone: blocks that share them share one frame, built once per layout.
    auto const build = [this, width](Html::Dom::Element& parent) { return frame(parent, width); };
    xmlNode* cell = nullptr;
    if (RowFrames* const frames = RowFrames::current(table.node()->doc)) {
        Paddings const& margin = _block->layout().margin();
        char const* const device = _block->visibility().classname(_block->context());
        // The key must hold everything frame() depends on. A value left out would give a block the
        // frame of a differently shaped one.
        int32_t const numbers[] = {margin.left(), margin.right(), margin.top(), margin.bottom(), width};
        // The length is explicit because the numbers contain zero bytes. Their size is fixed, so
        // the device class after them cannot be mistaken for part of a number.
        std::string shape(reinterpret_cast<char const*>(numbers), sizeof(numbers));
        if (device != nullptr) shape.append(device);
        cell = frames->append(table, shape, build);
    } else {
        cell = build(table);
    }

    // Colour, padding and container settings differ between blocks that share a frame, so they go
    // on this block's own cell only now.
    Html::Dom::Element content{Html::Dom::Node(cell)};
    container(content);
    generate(content);
}

xmlNode* BlockGenerator::frame(Html::Dom::Element& table, int32_t width) const
{
    using Html::Dom::Comment;
    using Html::Dom::Element;

    std::string const text = std::to_string(width);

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
    // The qualified call bypasses overrides of visibility(): a frame shared by several blocks may
    // depend on the device class alone.
    BlockGenerator::visibility(grid);
    grid.css("width", text + "px");
    grid.attribute("width", text.c_str());

    Element gridRow(grid, "tr");
    Element content(gridRow, "td");
    content.attribute("width", text.c_str());

    // Outlook has no media queries: the expander cell is hidden from it.
    Comment(gridRow, "[if !mso]><!-- ");
    Element expander(gridRow, "td");
    expander.addClass("expander");
    Comment(gridRow, "<![endif]");

    return content.node();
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
