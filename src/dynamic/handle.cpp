#include "dynamic/handle.h"

#include <cstring>
#include <dlfcn.h>

namespace Quillmere::Dynamic {

int Handle::mode()
{
    // Resolve everything at once (a library with unmet dependencies is
    // skipped) and never add it to the global scope. Not RTLD_DEEPBIND: a
    // library's calls of malloc and free must reach the program's own, which
    // count its blocks to the request it works for (toolbox/memory.h); bound
    // deep, they would go to the C library's and count to nobody. Beside its
    // allocator the program exports only instances of the C++ library's own
    // templates, which these C libraries do not use.
    return RTLD_NOW;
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
