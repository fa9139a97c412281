/*
 * Scattered writes and queueing built on the single-block virtual calls, which take the pieces in
 * order and whose accepted counts are summed.
 */
#include "network/tcpwatcher.h"

namespace Quillmere::Network {

size_t TcpWatcher::write(iovec const* vector, size_t count, bool buffer)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t written = write(static_cast<char const*>(vector[i].iov_base), vector[i].iov_len, buffer);
        total += written;
        // Sending a later piece after a short one would leave a gap in the byte stream.
        if (written < vector[i].iov_len) break;
    }
    return total;
}

size_t TcpWatcher::buffer(iovec const* vector, size_t count, size_t skip)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t length = vector[i].iov_len;
        // Pieces of 4 and 6 bytes with a skip of 5 pass over the first whole and queue 5 bytes of
        // the second.
        if (skip >= length) {
            skip -= length;
            continue;
        }
        total += buffer(static_cast<char const*>(vector[i].iov_base) + skip, length - skip);
        skip = 0;
    }
    return total;
}

} // namespace Quillmere::Network
