#pragma once

#include "responsive/advancedproperties.h"
#include "responsive/element.h"
#include "responsive/paddings.h"

// The base of the content blocks: an element laid out as a row of the
// twelve-column grid (BlockGenerator), with the layout settings every block
// reads from its JSON:
//
//   "container": {"css": {...}, "attributes": {...}}   the content cell
//   "margin":    10 or {"left": .., "right": .., "top": .., "bottom": ..}
//   "padding":   the same form
//
// Documents of version 16 and lower knew no padding: their "margin" was
// written as the content cell's padding, so for them the padding takes the
// margin's values and the margin is 0.
//
// Immutable; the layout settings are shared by all copies. See element.h
// for ownership and threads.

namespace Quillmere::Responsive {

class Block : public Element {
public:
    // The layout settings, shared by the block and all its copies.
    class ReadOnly {
    public:
        // REQUIRES: context is not null.
        ReadOnly(std::shared_ptr<Context const> const& context, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The "css" and "attributes" of the member "container".
        AdvancedProperties const& container() const { return _container; }

        // The distances around the block (outer cell) and inside it
        // (content cell).
        Paddings const& margin() const { return _margin; }
        Paddings const& padding() const { return _padding; }

    private:
        AdvancedProperties _container;
        Paddings _margin;
        Paddings _padding;
    };

    // Reads the element and the layout settings. REQUIRES: context is not
    // null.
    Block(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data`.
    Block(Block const& other, Karvolin::Data const* data);

    // The layout settings.
    ReadOnly const& layout() const { return *_layout; }

private:
    std::shared_ptr<ReadOnly const> _layout;
};

} // namespace Quillmere::Responsive
