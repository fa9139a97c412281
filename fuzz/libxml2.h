#pragma once

#include "fuzz.h"

#include "xml/library.h"

#include <dlfcn.h>

// libxml2 opened once for a target that builds HTML trees, and kept loaded
// to the end of the process: the binding closes it when the process ends,
// before the leak checker runs, and the checker would then take the caches
// that libxml2 (and ICU under it) keep for the process for leaks.

namespace Fuzz {

inline void keepLibxml2()
{
    static bool const kept = [] {
        FUZZ_CHECK(Quillmere::XML::available());
        return dlopen(Quillmere::XML::library().handle()->name(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    FUZZ_CHECK(kept);
}

} // namespace Fuzz
