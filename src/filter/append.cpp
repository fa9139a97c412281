/*
 * Writes the closing text from the destructor, while the next object still lives.
 */
#include "filter/append.h"

namespace Quillmere::Filter {

Append::~Append()
{
    // With size 0 the next object gets no call.
    if (_size != 0) _next->append(_text, _size, true);
}

} // namespace Quillmere::Filter
