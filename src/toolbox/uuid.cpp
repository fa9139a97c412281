/*
 * Forwards to libuuid through one shared library handle, looking each function up on the first
 * call that needs it.
 */
#include "toolbox/uuid.h"

#include "dynamic/function.h"

namespace Quillmere::Toolbox {

namespace {

// Opened by whichever method calls first; threads that arrive together wait for that one
// initialisation.
Dynamic::Library const& library()
{
    static char const* names[] = {"libuuid.so", "libuuid.so.1", "libuuid.so.1.3", "libuuid.so.1.3.0", nullptr};
    static Dynamic::Library library(names);
    return library;
}

} // namespace

bool Uuid::valid() { return library().valid(); }

void Uuid::generate(unsigned char* out)
{
    static Dynamic::Function<void(unsigned char*)> function(library(), "uuid_generate");
    function(out);
}

void Uuid::unparse(unsigned char const* uuid, char* out)
{
    static Dynamic::Function<void(unsigned char const*, char*)> function(library(), "uuid_unparse");
    function(uuid, out);
}

} // namespace Quillmere::Toolbox
