/*
 * Gathers a message body frame by frame, pointing at a single complete frame or copying pieces
 * into an owned block; setBodySize() must come before the first append().
 */
#include "amqp/message.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace AMQP {

void Message::setBodySize(uint64_t size)
{
    if (size > std::numeric_limits<size_t>::max()) throw std::runtime_error("message is too big for this system");
    _bodySize = size;
}

bool Message::append(const char* data, uint64_t size)
{
    if (_owned) {
        // With 10 bytes announced and 8 filled, a 5-byte frame adds 2, so the copy stays inside
        // the block.
        uint64_t count = std::min(size, _bodySize - _filled);
        std::memcpy(_owned.get() + _filled, data, count);
        _filled += count;
    } else if (size >= _bodySize) {
        // The whole body in one piece: refer to it instead of copying.
        _body = data;
        _filled = _bodySize;
    } else {
        _owned = std::make_unique_for_overwrite<char[]>(_bodySize);
        _body = _owned.get();
        _filled = size;
        std::memcpy(_owned.get(), data, size);
    }
    return _filled >= _bodySize;
}

} // namespace AMQP
