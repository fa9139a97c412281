/*
 * Opens the first library of a candidate list that loads, and closes it when the last shared owner
 * of its handle goes.
 */
#include "karvolin/dynamic.h"

namespace Karvolin::Internal::Dynamic {

Handle::~Handle()
{
    if (_pointer != nullptr) dlclose(_pointer);
}

Library::Library(char const* const* candidates, int flags) : _handle(std::make_shared<Handle>(nullptr))
{
    for (char const* const* candidate = candidates; candidate != nullptr && *candidate != nullptr; ++candidate) {
        void* pointer = dlopen(*candidate, flags);
        if (pointer == nullptr) continue;
        _handle = std::make_shared<Handle>(pointer);
        _name = *candidate;
        return;
    }
    // After several failures dlerror() describes the latest one, so the text concerns the last
    // candidate tried.
    char const* reason = dlerror();
    _error = reason != nullptr ? reason : "no candidate library";
}

} // namespace Karvolin::Internal::Dynamic
