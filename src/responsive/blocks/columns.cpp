/*
 * Reads a row of up to twelve columns, derives changed copies of it and writes it as one table
 * row. Work on the row runs through its columns to their blocks, and modify and personalize build
 * new rows around the old column settings instead of changing this one. Output takes two stages:
 * the element's prepare collects the blocks' generators column by column, then the resulting
 * generator passes on the MIME parts and writes the cells.
 */
#include "responsive/blocks/columns.h"

#include "html/element.h"


namespace Quillmere::Responsive {

namespace {

// A row has at most as many columns as the grid has units.
constexpr size_t maximumColumns = 12;

} // namespace

Columns::Columns(std::shared_ptr<Context const> const& context, JSON::Value const& json) : Element(context, json)
{
    JSON::Value const entries = json.get("columns");
    if (!entries.isArray()) return;
    size_t const count = entries.size();
    // Thirteen entries give an empty row, not the first twelve. The check also keeps the division
    // below from yielding 0.
    if (count > maximumColumns) return;
    // Integer division rounds down: 5 columns get 2 units each and leave 2 of the 12 unused. An
    // empty array takes the 12 only to avoid dividing by zero.
    auto const standard = static_cast<uint8_t>(count == 0 ? 12 : 12 / count);
    _columns.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        JSON::Value const entry = entries.element(index);
        // Any number is read; only its low eight bits count.
        uint8_t const size =
            entry.contains("size") ? static_cast<uint8_t>(entry.get("size").numeric() & 0xff) : standard;
        _columns.push_back(Column::create(context, size, entry));
    }
}

Columns::Columns(Columns const& other, Karvolin::Data const* data, List columns)
    : Element(other, data), _columns(std::move(columns))
{
}

JSON::Value Columns::json() const
{
    JSON::Value result = Element::json().clone(true);
    // Without columns the member stays as it was read, so a row refused for having 13 entries
    // still gives back all 13.
    if (_columns.empty()) return result;
    JSON::Value columns = JSON::Value::newArray();
    for (auto const& column : _columns) {
        JSON::Value entry = column->settings()->json().clone(true);
        // A column that lost all its blocks keeps those it was read with.
        if (!column->blocks().empty()) entry.set("blocks", column->blocks().json());
        columns.append(entry);
    }
    result.set("columns", columns);
    return result;
}

std::shared_ptr<Element const> Columns::modify(Modifier& modifier) const
{
    std::shared_ptr<Element const> const replaced = Element::modify(modifier);
    Columns const* base = this;
    if (replaced) {
        // A replacement of another class has no columns to work on and is returned as it is.
        // Otherwise base points into the replacement, which replaced keeps alive until the return.
        base = dynamic_cast<Columns const*>(replaced.get());
        if (base == nullptr) return replaced;
    }
    List columns;
    columns.reserve(base->_columns.size());
    for (auto const& column : base->_columns)
        columns.push_back(std::make_shared<Column const>(column->settings(), Elements(column->blocks(), modifier)));
    return std::make_shared<Columns>(*base, base->data(), std::move(columns));
}

std::shared_ptr<Generator const> Columns::prepare(Resources* resources, unsigned flags) const
{
    std::vector<std::shared_ptr<Column::ColumnGenerator const>> columns;
    columns.reserve(_columns.size());
    for (auto const& column : _columns) {
        std::vector<std::shared_ptr<Generator const>> blocks;
        blocks.reserve(column->blocks().size());
        for (auto const& block : column->blocks()) {
            // A block may yield no generator and is then dropped, so positions in this list need
            // not match those in the column's blocks.
            if (auto generator = block->prepare(resources, flags)) blocks.push_back(std::move(generator));
        }
        columns.push_back(std::make_shared<Column::ColumnGenerator const>(flags, column, std::move(blocks)));
    }
    // The generator shares ownership of the row, whose background and visibility it reads while
    // writing. This needs a row already held by a shared_ptr.
    auto self = std::static_pointer_cast<Columns const>(shared_from_this());
    return std::make_shared<ColumnsGenerator const>(flags, std::move(self), std::move(columns));
}

std::shared_ptr<Element const> Columns::personalize(Karvolin::Data const* data) const
{
    List columns;
    columns.reserve(_columns.size());
    for (auto const& column : _columns)
        columns.push_back(std::make_shared<Column const>(column->settings(), Elements(column->blocks(), data)));
    return std::make_shared<Columns>(*this, data, std::move(columns));
}

unsigned Columns::images() const
{
    unsigned total = 0;
    for (auto const& column : _columns) {
        for (auto const& block : column->blocks()) total += block->images();
    }
    return total;
}

bool Columns::compile(bool lenient) const
{
    bool compiled = true;
    for (auto const& column : _columns) {
        // Every block is compiled, so each reports its own failure.
        for (auto const& block : column->blocks()) compiled = block->compile(lenient) && compiled;
    }
    return compiled;
}

void Columns::eachColumn(std::function<void(Elements const&)> const& visit) const
{
    for (auto const& column : _columns) visit(column->blocks());
}

void Columns::problems(std::vector<std::string>& out) const
{
    for (auto const& column : _columns) {
        for (auto const& element : column->blocks()) element->problems(out);
    }
}

void Columns::ColumnsGenerator::prepare(MIME& mime) const
{
    for (auto const& column : _columns) column->prepare(mime);
}

void Columns::ColumnsGenerator::row(Html::Dom::Element& table) const
{
    Html::Dom::Element row(table, "tr");
    _element->background().css(row);
    for (size_t index = 0; index < _columns.size(); ++index) {
        Html::Dom::Element cell(row, "td");
        // Of three columns index 2 is the last; a single column gets "wrapper last" at once.
        cell.addClass(index + 1 == _columns.size() ? "wrapper last" : "wrapper");
        _columns[index]->generate(cell);
    }
}

bool Columns::ColumnsGenerator::enabled(unsigned flags) const
{
    // Answers for the flags of the caller, not for those the generator was made with.
    return _element->enabled(flags);
}

void Columns::ColumnsGenerator::visibility(Html::Dom::Element& element) const
{
    _element->visibility().addClass(_element->context(), element);
}

} // namespace Quillmere::Responsive
