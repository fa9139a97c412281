#pragma once

#include "responsive/advancedproperties.h"
#include "responsive/independentblock.h"

#include <cstdint>
#include <memory>

// The block of type "spacer": empty vertical space.
//
//   "height"               pixels (read as a number); default 50
//   "css", "attributes"    style and attributes of the spacer cell
//
// Immutable; the settings are shared by all copies. See element.h for
// ownership and threads.

namespace Quillmere::Responsive {

class SpacerBlock : public IndependentBlock {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        explicit ReadOnly(JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The height in pixels, never below 0.
        int64_t height() const { return _height; }
        AdvancedProperties const& properties() const { return _properties; }

    private:
        int64_t _height;
        AdvancedProperties _properties;
    };

    // REQUIRES: context is not null.
    SpacerBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data`.
    SpacerBlock(SpacerBlock const& other, Karvolin::Data const* data);

    // "spacer".
    char const* type() const override { return "spacer"; }

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // A table of class "spacer" whose one cell holds a blank, with no font
    // size or line height, as high as the setting; then the block's
    // attributes and css on that cell.
    void generate(Html::Dom::Element& cell) const override;

    ReadOnly const& spacer() const { return *_spacer; }

private:
    std::shared_ptr<ReadOnly const> _spacer;
};

} // namespace Quillmere::Responsive
