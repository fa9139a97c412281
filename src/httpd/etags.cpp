/*
 * Collects tags from repeated header lines into one set, so duplicates collapse.
 */
#include "httpd/etags.h"

#include "httpd/header.h"
#include "httpd/splittedlist.h"

namespace Quillmere::Httpd {

ETags::ETags(Header const& header, char const* name)
{
    for (char const* value = header.get(name); value != nullptr; value = header.next(value)) parse(value);
}

void ETags::parse(char const* value)
{
    SplittedList list(value);
    std::string_view token;
    while (list.next(token)) {
        if (token.empty()) continue;
        // A bare * sets the flag and is not stored, so tags() never shows it.
        if (token == "*") _any = true;
        else _tags.emplace(token);
    }
}

} // namespace Quillmere::Httpd
