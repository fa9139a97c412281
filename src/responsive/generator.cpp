/*
 * Supplies the default steps for writing an element, as a row table through outerrow() or as two
 * nested tables through cell(). Both build the frame and then pass its handles to the hooks. The
 * hooks are empty here, so a derived generator overrides just the steps it needs.
 */
#include "responsive/generator.h"

#include "html/element.h"

#include <string>

namespace Quillmere::Responsive {

void Generator::prepare(MIME&) const {}

void Generator::outerrow(Html::Dom::Element& parent) const
{
    Html::Dom::Element table(parent, "table");
    table.addClass("row");
    visibility(table);
    row(table);
}

void Generator::row(Html::Dom::Element&) const {}

void Generator::cell(Html::Dom::Element& parent, long width) const
{
    Html::Dom::Element outerTable(parent, "table");
    outerTable.attribute("width", "100%");
    Html::Dom::Element outerRow(outerTable, "tr");
    Html::Dom::Element outer(outerRow, "td");
    margin(outer);

    Html::Dom::Element innerTable(outer, "table");
    innerTable.attribute("width", "100%");
    Html::Dom::Element innerRow(innerTable, "tr");
    Html::Dom::Element content(innerRow, "td");
    // A width of 300 is written as "300", and -5 as "0".
    content.attribute("width", std::to_string(width < 0 ? 0 : width).c_str());

    container(content);
    // Here the device classes go on the content cell, whereas outerrow() puts them on the row
    // table.
    visibility(content);
    generate(content);
}

void Generator::container(Html::Dom::Element&) const {}

void Generator::margin(Html::Dom::Element&) const {}

void Generator::generate(Html::Dom::Element&) const {}

bool Generator::enabled(unsigned) const
{
    return true;
}

void Generator::visibility(Html::Dom::Element&) const {}

} // namespace Quillmere::Responsive
