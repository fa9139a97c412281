#include "dynamic/handle.h"

#include <cstring>
#include <dlfcn.h>

namespace Quillmere::Dynamic {

int Handle::mode()
{
#ifdef QUILLMERE_NO_DEEPBIND
    // The sanitizers' run-times refuse libraries opened with RTLD_DEEPBIND
    // (ThreadSanitizer ends the process), so the sanitizer builds do without
    // it.
    return RTLD_NOW;
#else
    // Resolve everything at once (a library with unmet dependencies is skipped)
    // and let it prefer its own symbols; never add it to the global scope.
    return RTLD_NOW | RTLD_DEEPBIND;
#endif
}

Handle::Handle(char const* name) : _byName(name != nullptr), _name(name)
{
    if (name != nullptr && std::strchr(name, '/') != nullptr) return;
    _pointer = dlopen(name, mode());
}

Handle::~Handle()
{
    if (_pointer != nullptr) dlclose(_pointer);
}

} // namespace Quillmere::Dynamic
