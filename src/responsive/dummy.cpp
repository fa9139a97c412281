/*
 * Yields no generator, so nothing is loaded or written; personalizing only makes a copy that
 * shares the settings.
 */
#include "responsive/dummy.h"

#include "responsive/generator.h"

namespace Quillmere::Responsive {

std::shared_ptr<Generator const> Dummy::prepare(Resources*, unsigned) const
{
    return nullptr;
}

std::shared_ptr<Element const> Dummy::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<Dummy>(*this, data);
}

} // namespace Quillmere::Responsive
