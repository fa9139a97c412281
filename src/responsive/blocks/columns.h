#pragma once

#include "responsive/blocks/column.h"
#include "responsive/element.h"
#include "responsive/generator.h"

#include <memory>
#include <vector>

// The element of type "columns": blocks side by side in one row of the
// twelve-unit grid.
//
//   "columns"     array of column objects, left to right; more than 12
//                 give no columns at all
//   per column:   "size" grid units (numeric, low eight bits kept; default
//                 12 divided by the number of columns), "blocks" (or
//                 "rows") its blocks, "background"/"backgroundColor"
//
// Sizes are not checked against each other: they need not add up to 12.
// Blocks in a column are read in the column's context (column.h), so a
// column never holds columns. At top level the row is
//
//   table.row [device class] > tr [background]
//     > td.wrapper > (column)  ...  td."wrapper last" > (column)
//
// An element, not a block: no container cell, margin or padding of its own.
// Its own visibility and conditions decide whether the whole row is shown.
//
// Immutable; personalised and modified copies hold new columns that share
// the old columns' settings. Ownership and threads as element.h.

namespace Quillmere::Responsive {

class Columns : public Element {
public:
    // Writes the row and passes the message's parts on to the columns.
    class ColumnsGenerator : public Generator {
    public:
        // REQUIRES: element is not null.
        ColumnsGenerator(unsigned flags, std::shared_ptr<Columns const> element,
                         std::vector<std::shared_ptr<Column::ColumnGenerator const>> columns)
            : _flags(flags), _element(std::move(element)), _columns(std::move(columns))
        {
        }

        // The parts of the blocks each column shows.
        void prepare(MIME& mime) const override;

        // A "tr" with the row's background, one "td" per column ("wrapper",
        // the last "wrapper last") holding the column.
        void row(Html::Dom::Element& table) const override;

        // The row's own visibility and conditions (Element::enabled).
        bool enabled(unsigned flags) const override;

        // The device class of the row's visibility.
        void visibility(Html::Dom::Element& element) const override;

        // The generators of the columns, in order.
        std::vector<std::shared_ptr<Column::ColumnGenerator const>> const& columns() const { return _columns; }

    private:
        unsigned _flags;
        std::shared_ptr<Columns const> _element;
        std::vector<std::shared_ptr<Column::ColumnGenerator const>> _columns;
    };

    using List = std::vector<std::shared_ptr<Column const>>;

    // Reads the row and its columns. REQUIRES: context is not null.
    Columns(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing the settings of `other`, with the data `data` and the
    // columns `columns`.
    Columns(Columns const& other, Karvolin::Data const* data, List columns);

    // "columns".
    char const* type() const override { return "columns"; }

    // The JSON read, deep-copied, with each column's "blocks" set to the
    // JSON of its current blocks (where it has any) and "columns" set to
    // those columns (where there are any).
    JSON::Value json() const override;

    // The element-level step (a block modifier may replace the whole row);
    // a replacement that is a row of columns, or this row, with every block
    // of every column modified. Never null.
    std::shared_ptr<Element const> modify(Modifier& modifier) const override;

    // The row's generator with one column generator per column, each
    // holding the generators of its blocks. Errors of the blocks pass out.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy with every column's blocks personalised; every column is kept.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The images of every block of every column.
    unsigned images() const override;

    // Compiles every block of every column, all of them even after one
    // failed; true when every one compiled.
    bool compile(bool lenient) const override;

    // Each column's blocks.
    void eachColumn(std::function<void(Elements const&)> const& visit) const override;

    // Those of the blocks in the columns.
    void problems(std::vector<std::string>& out) const override;

    // The columns, left to right.
    List const& columns() const { return _columns; }

private:
    List _columns;
};

} // namespace Quillmere::Responsive
