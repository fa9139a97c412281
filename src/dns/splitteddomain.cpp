/*
 * Stores pointers, not text: "a.b." gives "a.b." and "b.", while a null or empty name gives
 * nothing.
 */
#include "dns/splitteddomain.h"

namespace Quillmere::Dns {

SplittedDomain::SplittedDomain(char const* name)
{
    if (name == nullptr || *name == '\0') return;
    _tails.push_back(name);
    for (char const* p = name; *p != '\0'; ++p) {
        if (*p != '.') continue;
        if (p[1] == '.' || p[1] == '\0') break;
        _tails.push_back(p + 1);
    }
}

} // namespace Quillmere::Dns
