#include "magic/cookie.h"

namespace Quillmere::Magic {

Cookie::Cookie(int flags) : Cookie(flags, library()) {}

Cookie::Cookie(int flags, LibMagic const& library) : _library(&library)
{
    if (library.valid()) _cookie = library.magic_open(flags);
}

Cookie::~Cookie()
{
    // A libmagic without magic_close leaks the cookie rather than throw here.
    if (_cookie != nullptr && _library->magic_close) _library->magic_close(_cookie);
}

void Cookie::initialize()
{
    // A null path selects libmagic's default database; its result is not
    // looked at, a failed load shows as null or poorer answers later.
    _library->magic_load(_cookie, nullptr);
    _loaded = true;
}

bool Cookie::ready()
{
    if (_cookie == nullptr) return false;
    if (!_loaded) initialize();
    return true;
}

char const* Cookie::file(char const* path)
{
    // libmagic reads standard input for a null path; never let it block on that.
    if (path == nullptr || !ready()) return nullptr;
    return _library->magic_file(_cookie, path);
}

char const* Cookie::descriptor(int fd)
{
    if (!ready()) return nullptr;
    return _library->magic_descriptor(_cookie, fd);
}

char const* Cookie::buffer(void const* data, unsigned long size)
{
    if (!ready()) return nullptr;
    return _library->magic_buffer(_cookie, data, size);
}

} // namespace Quillmere::Magic
