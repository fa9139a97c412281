#pragma once

#include "responsive/generator.h"
#include "xml/functions.h"

#include <cstdint>

// The generator base of the content blocks: lays a block out as e-mail-safe
// nested tables of the twelve-column grid. A top-level block becomes
//
//   table.row [device class; "data-type" with output flag 32]
//    > tr > td [margin as padding; width 100%]
//     > table > tr > td.wrapper.last
//      > table."twelve columns" [device class; width W]
//       > tr > td [width W; background, padding, container settings; content]
//              <!--[if !mso]><!-- --> td.expander <!--<![endif]-->
//
// where W is the context's width less the left and right margins (never
// below 0). Inside a column the block goes through Generator::cell instead.
// Each block's own generator derives from this one and overrides generate().
//
// Holds the output flags and refers to its block, which the conversion keeps
// alive while the generator is used. See generator.h for threads.

namespace Quillmere::Responsive {

class Block;

class BlockGenerator : public Generator {
public:
    // Output flag that marks every row table with the block's type.
    static constexpr unsigned typeAttribute = 32;

    // REQUIRES: block is not null and outlives the generator.
    BlockGenerator(unsigned flags, Block const* block) : _flags(flags), _block(block) {}

    // The output flags the block was prepared with.
    unsigned flags() const { return _flags; }

    // The block.
    Block const& block() const { return *_block; }

    // Writes the grid tables of a top-level block into `table` (a copy of
    // the frame kept for blocks of the same margin, width and device class
    // while a layout's RowFrames is current, see rowframes.h), then calls
    // container() and generate() on the content cell.
    void row(Html::Dom::Element& table) const override;

    // The block's background colour, its padding, then its container css
    // and attributes.
    void container(Html::Dom::Element& cell) const override;

    // The block's margin, as padding of the outer cell. Final: the frames
    // of rows are kept by margin (see row()).
    void margin(Html::Dom::Element& cell) const final;

    // The block's visibility and conditions (Element::enabled).
    bool enabled(unsigned flags) const override;

    // Adds the device class of the block's visibility in its context.
    void visibility(Html::Dom::Element& element) const override;

private:
    // Builds the frame of a top-level row, `width` pixels inside its
    // margins, into `table` and answers its content cell, which is given
    // nothing but its width.
    xmlNode* frame(Html::Dom::Element& table, int32_t width) const;

    unsigned _flags;
    Block const* _block;
};

} // namespace Quillmere::Responsive
