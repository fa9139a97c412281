/*
 * Lets a block serve its conversion through one cached generator that calls back into the block's
 * own generate().
 */
#include "responsive/independentblock.h"

#include "responsive/outputflags.h"

namespace Quillmere::Responsive {

void IndependentBlock::IndependentGenerator::generate(Html::Dom::Element& cell) const
{
    _block->generate(cell);
}

std::shared_ptr<Generator const> IndependentBlock::prepare(Resources*, unsigned flags) const
{
    // Flags of later calls are dropped, so lenient() keeps answering by the first.
    if (!_generator) _generator = std::make_shared<IndependentGenerator>(flags, this);
    return _generator;
}

bool IndependentBlock::lenient() const
{
    return _generator && (_generator->flags() & OutputFlags::lenient) != 0;
}

} // namespace Quillmere::Responsive
