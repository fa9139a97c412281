#pragma once

#include "json/value.h"
#include "responsive/background.h"
#include "responsive/context.h"
#include "responsive/elements.h"
#include "responsive/generator.h"

#include <cstdint>
#include <memory>
#include <vector>

// One column of a row of columns (columns.h): a size in units of the
// twelve-unit grid, a background and its own blocks. A plain holder, no
// element: it has no type of its own and never stands in an element list.
//
// Its settings (Column::ReadOnly) are the Context of its blocks: nested, as
// wide as the column, with the document's version. A column is
// (W + 20) / 12 * size - 20 pixels wide in a parent W pixels wide, the
// gutter of 20 pixels left out; at document level that is 50 * size - 20.
//
// Immutable; the settings are shared by the personalised and modified
// copies of a column, which hold new block lists. Ownership as element.h.

namespace Quillmere::Responsive {

class MIME;

class Column {
public:
    // The column's settings and the context of its blocks.
    class ReadOnly : public Context {
    public:
        // The column read from `json` with `size` grid units in the context
        // `parent`. A width below 0 (size 0) counts as 0, one beyond the
        // parent's (a size above 12) as the parent's.
        // REQUIRES: parent is not null.
        ReadOnly(std::shared_ptr<Context const> parent, uint8_t size, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        ~ReadOnly() override = default;

        // Always true: blocks in a column are nested.
        bool nested() const override { return true; }

        // The column's width in pixels.
        int32_t width() const override { return _width; }

        // The parent's version.
        Version const& version() const override { return _parent->version(); }

        // The context of the row of columns.
        std::shared_ptr<Context const> const& parent() const { return _parent; }

        // The size in grid units.
        uint8_t size() const { return _size; }

        // The column's "background" or "backgroundColor".
        Background const& background() const { return _background; }

        // The column object as read.
        JSON::Value const& json() const { return _json; }

    private:
        std::shared_ptr<Context const> _parent;
        uint8_t _size;
        int32_t _width;
        Background _background;
        JSON::Value _json;
    };

    // Writes one column: a table of the column's size class holding one
    // cell of the column's width, into which each enabled block writes its
    // own cell, followed by the expander cell hidden from Outlook.
    class ColumnGenerator : public Generator {
    public:
        // REQUIRES: column is not null.
        ColumnGenerator(unsigned flags, std::shared_ptr<Column const> column,
                        std::vector<std::shared_ptr<Generator const>> blocks)
            : _flags(flags), _column(std::move(column)), _blocks(std::move(blocks))
        {
        }

        // The MIME parts of the blocks the output shows.
        void prepare(MIME& mime) const override;

        // Appends the column's table to `cell` (see above).
        void generate(Html::Dom::Element& cell) const override;

        // The generators of the column's blocks, in order.
        std::vector<std::shared_ptr<Generator const>> const& blocks() const { return _blocks; }

    private:
        unsigned _flags;
        std::shared_ptr<Column const> _column;
        std::vector<std::shared_ptr<Generator const>> _blocks;
    };

    // The column with the given settings and blocks.
    Column(std::shared_ptr<ReadOnly const> settings, Elements blocks)
        : _settings(std::move(settings)), _blocks(std::move(blocks))
    {
    }

    // Reads the column `json` of `size` grid units in the context `parent`,
    // its blocks from the column's "blocks" (or "rows") in its own context.
    // REQUIRES: parent is not null.
    static std::shared_ptr<Column const> create(std::shared_ptr<Context const> const& parent, uint8_t size,
                                                JSON::Value const& json);

    Column(Column const&) = delete;
    Column& operator=(Column const&) = delete;
    virtual ~Column() = default;

    // The settings, shared with the copies of the column.
    std::shared_ptr<ReadOnly const> const& settings() const { return _settings; }

    // The blocks.
    Elements const& blocks() const { return _blocks; }

    // The class of the column's table for its size: "one column" to
    // "eleven columns", "twelve columns" for 0 and 12 and more.
    static char const* classname(uint8_t size);

private:
    std::shared_ptr<ReadOnly const> _settings;
    Elements _blocks;
};

} // namespace Quillmere::Responsive
