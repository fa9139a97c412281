/*
 * Recovers a Processor from the callback's untyped context, which must therefore point to one.
 */
#include "json/processor.h"

namespace Quillmere::JSON {

size_t dump2processor(void* context, char const* data, size_t size)
{
    try {
        return static_cast<Processor*>(context)->process(data, size);
    } catch (...) {
        return 0;
    }
}

} // namespace Quillmere::JSON
