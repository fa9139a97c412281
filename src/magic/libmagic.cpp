/*
 * Binds libmagic's functions at run time, with one process-wide instance built on the first call
 * to library().
 */
#include "magic/libmagic.h"

namespace Quillmere::Magic {

char const* versions[] = {
    "libmagic.so",
    "libmagic.so.1",
    "libmagic.so.1.0",
    "libmagic.so.1.0.0",
    nullptr,
};

// `library` is declared before the bindings, so it is already constructed when they use it.
LibMagic::LibMagic(char const** names)
    : library(names),
      magic_open(library, "magic_open"),
      magic_close(library, "magic_close"),
      magic_descriptor(library, "magic_descriptor"),
      magic_file(library, "magic_file"),
      magic_buffer(library, "magic_buffer"),
      magic_load(library, "magic_load")
{
}

LibMagic& library()
{
    static LibMagic instance;
    return instance;
}

} // namespace Quillmere::Magic
