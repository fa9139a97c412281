/*
 * Copies each nonempty run into the target, so stable needs no check.
 */
#include "filter/string.h"

namespace Quillmere::Filter {

size_t String::append(char const* data, size_t size, bool)
{
    if (size != 0) _target->append(data, size);
    return size;
}

} // namespace Quillmere::Filter
