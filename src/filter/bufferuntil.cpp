#include "filter/bufferuntil.h"

namespace Quillmere::Filter {

namespace {

// Hands a word to the next object of the chain.
struct Forward {
    Result* next;
    size_t operator()(char const* data, size_t size, bool stable, bool) const { return next->append(data, size, stable); }
};

} // namespace

BufferUntil::~BufferUntil()
{
    flush();
}

size_t BufferUntil::process(char const* data, size_t size, bool stable)
{
    return run(data, size, stable, Forward{_next});
}

size_t BufferUntil::flush()
{
    size_t total = 0;
    if (!_held.empty()) total += release(Forward{_next});
    return total + _next->flush();
}

} // namespace Quillmere::Filter
