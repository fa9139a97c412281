#pragma once

#include "responsive/advancedproperties.h"
#include "responsive/independentblock.h"

#include <memory>

// The block of type "separator": a horizontal rule, drawn as the top border
// of a cell as wide as the room the block has.
//
//   "color"                colour of the rule; default "#cccccc"
//   "style"                border style; default "solid"
//   "height"               thickness in pixels (read as a number); default 4
//   "css", "attributes"    style and attributes of the rule cell
//
// type() answers "seperator", spelt as documents have always counted it.
//
// Immutable; the settings are shared by all copies. See element.h for
// ownership and threads.

namespace Quillmere::Responsive {

class SeparatorBlock : public IndependentBlock {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        explicit ReadOnly(JSON::Value const& json) : _json(json), _properties(json) {}
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The block's JSON, read when the rule is written.
        JSON::Value const& json() const { return _json; }
        AdvancedProperties const& properties() const { return _properties; }

    private:
        JSON::Value _json;
        AdvancedProperties _properties;
    };

    // REQUIRES: context is not null.
    SeparatorBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data`.
    SeparatorBlock(SeparatorBlock const& other, Karvolin::Data const* data);

    // "seperator".
    char const* type() const override { return "seperator"; }

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // A centred table of class "fluid-separator" as wide as the context less
    // the block's margins and paddings (never below 0), whose cell of class
    // "separator" holds a no-break space and draws the rule as its top
    // border; then the block's css and attributes on that cell.
    void generate(Html::Dom::Element& cell) const override;

    ReadOnly const& separator() const { return *_separator; }

private:
    std::shared_ptr<ReadOnly const> _separator;
};

} // namespace Quillmere::Responsive
