/*
 * Adds up the sizes passed to it and never reads the bytes.
 */
#include "filter/count.h"

namespace Quillmere::Filter {

size_t Count::append(char const*, size_t size, bool)
{
    _size += size;
    return size;
}

} // namespace Quillmere::Filter
