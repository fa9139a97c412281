/*
 * Resolves a path through the system and tells whether the result lies inside a folder, by
 * comparing the texts alone.
 */
#include "httpd/realpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Httpd {

Realpath::Realpath(char const* path)
{
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) throw std::runtime_error(std::strerror(errno));
    _path = resolved;
    std::free(resolved);
    if (::stat(_path.c_str(), &_status) != 0) throw std::runtime_error(std::strerror(errno));
}

bool Realpath::within(std::string const& folder) const
{
    // The root already ends in a slash, so the test below would look for a second one: "/srv" has
    // 's' at index 1.
    if (folder == "/") return true;
    if (_path.compare(0, folder.size(), folder) != 0) return false;
    // "/srv/www" holds "/srv/www/a", not "/srv/wwwx".
    return _path.size() == folder.size() || _path[folder.size()] == '/';
}

} // namespace Quillmere::Httpd
