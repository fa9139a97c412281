#pragma once

#include "responsive/block.h"
#include "responsive/blockgenerator.h"

// The base of the blocks whose markup needs nothing loaded (separator,
// spacer, link, heading): the block writes its content itself through
// generate(), and one shared generator serves it.
//
// The generator is made on the first prepare() and kept for the block's
// life; later calls return it whatever flags they pass. Personalised copies
// are new blocks with no generator yet. The cache is written inside a const
// operation without a lock: one conversion prepares its elements on one
// thread. See element.h for ownership.

namespace Quillmere::Responsive {

class IndependentBlock : public Block {
public:
    // The generator of independent blocks: generate() is the block's own.
    class IndependentGenerator : public BlockGenerator {
    public:
        // REQUIRES: block is not null and outlives the generator.
        IndependentGenerator(unsigned flags, IndependentBlock const* block) : BlockGenerator(flags, block), _block(block) {}

        // The block's generate().
        void generate(Html::Dom::Element& cell) const override;

    private:
        IndependentBlock const* _block;
    };

    // Reads the block. REQUIRES: context is not null.
    IndependentBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json) : Block(context, json) {}

    // A copy sharing the settings of `other`, with the data `data` and no
    // generator yet.
    IndependentBlock(IndependentBlock const& other, Karvolin::Data const* data) : Block(other, data) {}

    // The block's one generator, made with `flags` on the first call. The
    // resources are not used.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // Writes the block's content into its content cell.
    virtual void generate(Html::Dom::Element& cell) const = 0;

protected:
    // The generator made by the first prepare(); null before it.
    IndependentGenerator const* generator() const { return _generator.get(); }

    // Whether the block's templates render leniently: it was prepared, and
    // with output flag 8.
    bool lenient() const;

private:
    mutable std::shared_ptr<IndependentGenerator const> _generator;
};

} // namespace Quillmere::Responsive
