#include "mime/auth/shrinkingheader.h"

#include "mime/header.h"
#include "toolbox/ascii.h"

#include <utility>

namespace Quillmere::Mime {

Line const* ShrinkingHeader::next(char const* name, size_t size)
{
    if (size == 0) return nullptr;
    std::string key = Toolbox::Ascii::lowered(std::string_view(name, size));
    auto found = _taken.find(key);
    if (found == _taken.end()) {
        found = _taken.emplace(std::move(key), _header->rend()).first;
        // The iterator's name filter views the map's own copy of the name,
        // which stays where it is as long as the map.
        found->second = _header->rfind(String(found->first.data(), found->first.size()));
    } else if (found->second.valid()) {
        ++found->second;
    }
    return found->second.valid() ? &found->second.line() : nullptr;
}

} // namespace Quillmere::Mime
