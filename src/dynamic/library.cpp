#include "dynamic/library.h"

namespace Quillmere::Dynamic {

Library::Library() : _handle(std::make_shared<Handle>()) {}

Library::Library(char const** names)
{
    for (char const** name = names; name != nullptr && *name != nullptr; ++name) {
        // The handle replaced here is always a failed attempt, so nothing is closed.
        _handle = std::make_shared<Handle>(*name);
        if (_handle->pointer() != nullptr) return;
    }
}

} // namespace Quillmere::Dynamic
