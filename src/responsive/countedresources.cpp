/*
 * Gathers problem texts in a list and hands that list over when the counting ends.
 */
#include "responsive/countedresources.h"

#include "event/failure.h"

#include <utility>

namespace Quillmere::Responsive {

CountedResources::CountedResources(Resources* inner, Completion completion)
    : CountingResources(inner), _completion(std::move(completion))
{
}

void CountedResources::finish()
{
    // The list is moved out, so its contents must not be relied on afterwards.
    if (_completion) Event::guard("conversion completion", [this] { _completion(std::move(_problems)); });
}

void CountedResources::problem(std::string text)
{
    _problems.push_back(std::move(text));
}

} // namespace Quillmere::Responsive
