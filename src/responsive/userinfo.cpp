#include "responsive/userinfo.h"

namespace Quillmere::Responsive {

std::string withoutUserInfo(std::string_view address)
{
    // The authority follows the first "//" only when that is the first
    // delimiter: a "//" further on lies in the path.
    size_t start = address.find_first_of("/?#\\");
    start = start != std::string_view::npos && address.substr(start, 2) == "//" ? start + 2 : 0;
    size_t end = address.find_first_of("/?#\\", start);
    if (end == std::string_view::npos) end = address.size();
    size_t const at = address.substr(start, end - start).rfind('@');
    std::string result(address);
    if (at != std::string_view::npos) result.erase(start, at + 1);
    return result;
}

} // namespace Quillmere::Responsive
