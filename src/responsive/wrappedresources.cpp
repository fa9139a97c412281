#include "responsive/wrappedresources.h"

#include "event/failure.h"

#include <utility>

namespace Quillmere::Responsive {

WrappedResources::WrappedResources(Resources* inner, Completion completion)
    : CountingResources(inner), _completion(std::move(completion))
{
}

void WrappedResources::finalize() {}

void WrappedResources::finish()
{
    try {
        finalize();
    } catch (...) {
        _errors.append(Event::currentExceptionText());
    }
    Event::guard("conversion completion", [this] { _completion(_errors); });
}

void WrappedResources::problem(std::string text)
{
    _errors.append(std::move(text));
}

} // namespace Quillmere::Responsive
