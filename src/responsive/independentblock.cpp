#include "responsive/independentblock.h"

namespace Quillmere::Responsive {

void IndependentBlock::IndependentGenerator::generate(Html::Dom::Element& cell) const
{
    _block->generate(cell);
}

std::shared_ptr<Generator const> IndependentBlock::prepare(Resources*, unsigned flags) const
{
    if (!_generator) _generator = std::make_shared<IndependentGenerator>(flags, this);
    return _generator;
}

} // namespace Quillmere::Responsive
