/*
 * Matches header names for Header's lookups, ignoring the case of ASCII letters.
 */
#include "httpd/line.h"

#include "httpd/text.h"

#include <cstring>

namespace Quillmere::Httpd {

bool Line::equals(char const* name) const
{
    return Text::equals(_name, _nameSize, name, std::strlen(name));
}

} // namespace Quillmere::Httpd
