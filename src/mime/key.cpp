/*
 * Turns NUL-terminated names into views and tests them by equal length, then by bytes ignoring
 * case: "CC" matches "cc", never "bcc".
 */
#include "mime/key.h"

#include <cstring>

namespace Quillmere::Mime {

Key::Key(char const* name) : IString(name, name == nullptr ? 0 : std::strlen(name)) {}

bool Key::matches(std::initializer_list<char const*> names) const
{
    for (char const* name : names) {
        // A null entry is skipped, not a match.
        if (name != nullptr && equals(name, std::strlen(name))) return true;
    }
    return false;
}

bool Key::containsTargets() const
{
    return matches({"to", "cc", "bcc", "reply-to", "resent-to", "resent-cc", "resent-bcc", "resent-reply-to"});
}

} // namespace Quillmere::Mime
