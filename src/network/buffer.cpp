/*
 * Queues bytes in a list of chunks: appends and reads fill the chunk at `_write`, while lookups
 * and shrink start `_head` bytes into the first chunk. `_total` counts the bytes in between.
 * Chunks after `_write` are empty and wait to be filled; `_write` at the list's end means the next
 * bytes need a new chunk. Empty chunks may also lie among filled ones, so walks over the list must
 * tolerate a size of 0. Reserved room counts as bytes until release takes it back.
 */
#include "network/buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Quillmere::Network {

namespace {

// Readv takes at most this many pieces per call from readfrom.
constexpr size_t readPieces = 64;

} // namespace

Buffer::Iterator::Iterator(Chunks::const_iterator chunk, Chunks::const_iterator end, size_t position)
    : _chunk(chunk), _end(end), _position(position)
{
    // An emptied buffer keeps chunks of size 0, so begin() must run on to the end here to compare
    // equal to end().
    settle();
}

// Moves past exhausted and empty chunks; at the end the position is 0.
void Buffer::Iterator::settle()
{
    while (_chunk != _end && _position >= _chunk->size) {
        ++_chunk;
        _position = 0;
    }
}

Buffer::Iterator& Buffer::Iterator::operator++()
{
    ++_position;
    settle();
    return *this;
}

Buffer::Buffer() : _write(_chunks.end()) {}

Buffer::~Buffer() = default;

Buffer::Iterator Buffer::begin() const
{
    return Iterator(_chunks.begin(), _chunks.end(), _head);
}

Buffer::Iterator Buffer::end() const
{
    return Iterator(_chunks.end(), _chunks.end(), 0);
}

Buffer::Chunks::iterator Buffer::addChunk(size_t capacity)
{
    Chunk chunk;
    // The bytes stay uninitialised; `size`, still 0, tells how many may be read.
    chunk.data = std::make_unique_for_overwrite<char[]>(capacity);
    chunk.capacity = capacity;
    _chunks.push_back(std::move(chunk));
    return std::prev(_chunks.end());
}

void Buffer::grow(size_t size)
{
    if (!_growth) return;
    // The chunk size never falls: from 1024, a piece of 10000 bytes raises it to 5000, one of
    // 200000 to the limit of 65536.
    _chunksize = std::min(maxChunkSize, std::max(_chunksize, size / 2));
}

std::pair<Buffer::Chunks::const_iterator, size_t> Buffer::locate(size_t offset) const
{
    // With `_head` 10 and 100 bytes in the first chunk, offset 95 becomes 105 and lands at
    // position 5 of the next. An offset below `_total` stops the loop before the list ends.
    auto chunk = _chunks.cbegin();
    size_t position = offset + _head;
    while (position >= chunk->size) {
        position -= chunk->size;
        ++chunk;
    }
    return {chunk, position};
}

size_t Buffer::append(char const* data, size_t size)
{
    if (size == 0) return 0;
    _total += size;
    size_t done = 0;
    // Free room is used first. Of 3000 bytes with 200 free, 2800 remain; above a chunk size of
    // 1024 they get their own chunk, and grow raises the size to 1400.
    while (_write != _chunks.end()) {
        size_t n = std::min(_write->capacity - _write->size, size - done);
        if (n > 0) {
            std::memcpy(_write->data.get() + _write->size, data + done, n);
            _write->size += n;
            done += n;
        }
        if (done == size) return size;
        ++_write;
    }
    size_t rest = size - done;
    if (_chunksize != 0 && rest <= _chunksize) {
        _write = addChunk(_chunksize);
        std::memcpy(_write->data.get(), data + done, rest);
        _write->size = rest;
    } else {
        // A piece of its own: exactly its size, and the next append starts
        // a new chunk.
        auto chunk = addChunk(rest);
        std::memcpy(chunk->data.get(), data + done, rest);
        chunk->size = rest;
        grow(rest);
        _write = _chunks.end();
    }
    return size;
}

size_t Buffer::append(iovec const* vector, size_t count, size_t skip)
{
    // Passes the pieces that `skip` covers whole: skipping 10 bytes of pieces of 4, 4 and 8 leaves
    // `first` at 2, `skip` at 2 and an amount of 6.
    size_t first = 0;
    while (first < count && skip >= vector[first].iov_len) skip -= vector[first++].iov_len;
    size_t amount = 0;
    for (size_t i = first; i < count; ++i) amount += vector[i].iov_len;
    // When `skip` exceeds all pieces together, the sum is 0 and the minimum keeps the subtraction
    // from wrapping.
    amount -= std::min(amount, skip);
    if (amount == 0) return 0;
    _total += amount;

    size_t left = amount;
    size_t index = first;
    size_t offset = skip;
    while (left > 0) {
        // Either new chunk holds all that is left, so a call allocates at most one.
        if (_write == _chunks.end()) {
            if (_chunksize != 0 && left <= _chunksize) {
                _write = addChunk(_chunksize);
            } else {
                _write = addChunk(std::max(_chunksize, left));
                grow(left);
            }
        }
        size_t room = _write->capacity - _write->size;
        if (room == 0) {
            ++_write;
            continue;
        }
        auto const* source = static_cast<char const*>(vector[index].iov_base) + offset;
        size_t n = std::min(room, vector[index].iov_len - offset);
        if (n > 0) std::memcpy(_write->data.get() + _write->size, source, n);
        _write->size += n;
        left -= n;
        offset += n;
        if (offset == vector[index].iov_len) {
            ++index;
            offset = 0;
        }
    }
    return amount;
}

size_t Buffer::reserveRoom(iovec* vector, size_t count, size_t size, bool zero)
{
    if (count == 0 || size == 0) return 0;
    size_t filled = 0;
    // Room from `_write` on is used before allocating. The loop returns once `count` pieces are
    // filled, even if `size` is not covered; past it, one entry of `vector` is still free for the
    // new chunk.
    while (_write != _chunks.end()) {
        size_t room = _write->capacity - _write->size;
        if (room > 0) {
            size_t n = std::min(room, size);
            char* start = _write->data.get() + _write->size;
            if (zero) std::memset(start, 0, n);
            vector[filled].iov_base = start;
            vector[filled].iov_len = n;
            ++filled;
            _write->size += n;
            _total += n;
            size -= n;
            if (size == 0 || filled == count) return filled;
        }
        ++_write;
    }
    Chunks::iterator chunk;
    if (size < _chunksize) {
        chunk = addChunk(_chunksize);
        _write = chunk;
    } else {
        chunk = addChunk(size);
        grow(size);
        _write = _chunks.end();
    }
    if (zero) std::memset(chunk->data.get(), 0, size);
    chunk->size = size;
    _total += size;
    vector[filled].iov_base = chunk->data.get();
    vector[filled].iov_len = size;
    return filled + 1;
}

char* Buffer::reserve(size_t size)
{
    _total += size;
    // The piece must be contiguous, so chunks with too little room are passed over. Their unused
    // tails do no harm, because readers go by `size`.
    for (; _write != _chunks.end(); ++_write) {
        if (_write->capacity - _write->size >= size) {
            char* start = _write->data.get() + _write->size;
            std::memset(start, 0, size);
            _write->size += size;
            return start;
        }
    }
    Chunks::iterator chunk;
    if (size < _chunksize) {
        chunk = addChunk(_chunksize);
        _write = chunk;
    } else {
        chunk = addChunk(size);
        grow(size);
        _write = _chunks.end();
    }
    std::memset(chunk->data.get(), 0, size);
    chunk->size = size;
    return chunk->data.get();
}

size_t Buffer::reserve(iovec* vector, size_t count, size_t size)
{
    return reserveRoom(vector, count, size, true);
}

void Buffer::release(size_t size)
{
    if (size >= _total) return shrink(size);
    _total -= size;
    // Works backwards from the last chunk. Taking 30 bytes from chunks of 100 and 20 empties the
    // last, leaves 90 in the other and puts `_write` there, so that new bytes follow the remaining
    // ones.
    auto chunk = _chunks.end();
    while (size > 0 && chunk != _chunks.begin()) {
        --chunk;
        // Consumed bytes of the first chunk are no longer in `_total` and must not be taken back
        // again.
        size_t available = chunk->size - (chunk == _chunks.begin() ? _head : 0);
        size_t n = std::min(available, size);
        chunk->size -= n;
        size -= n;
        _write = chunk;
    }
    cleanempty();
}

void Buffer::shrink(size_t size)
{
    if (size >= _total) {
        // The chunks are emptied, not freed, so later appends reuse them; cleanempty trims the
        // excess.
        for (auto& chunk : _chunks) chunk.size = 0;
        _head = 0;
        _total = 0;
        _write = _chunks.begin();
        cleanempty();
        return;
    }
    _total -= size;
    auto first = _chunks.begin();
    if (first->size - _head > size) {
        _head += size;
        cleanempty();
        return;
    }

    // Whole chunks are consumed. Those of ordinary size go to the back for
    // reuse; smaller ones (made before the chunk size grew) and one-off
    // giants are freed, so a connection does not keep a huge chunk forever.
    size_t consumed = _head + size;
    // A list of their own is needed: with `_write` at the end, chunks moved straight to the back
    // could be met again by the loop.
    Chunks recycled;
    auto chunk = first;
    // Stopping at `_write` keeps that iterator from being erased or moved.
    while (chunk != _write && consumed >= chunk->size) {
        consumed -= chunk->size;
        auto next = std::next(chunk);
        // With a chunk size of 1400, an old chunk of 1024 bytes is freed and one of 2800 is kept.
        if (chunk->capacity < _chunksize || chunk->capacity > maxChunkSize) {
            _chunks.erase(chunk);
        } else {
            chunk->size = 0;
            recycled.splice(recycled.end(), _chunks, chunk);
        }
        chunk = next;
    }
    // The remainder is the consumed part of the new first chunk: `_head` 10 and `size` 200 make
    // 210, and passing a chunk of 150 leaves 60.
    _head = consumed;
    if (!recycled.empty()) {
        auto reuse = recycled.begin();
        _chunks.splice(_chunks.end(), recycled);
        // With the write position at the end the recycled chunks would lie
        // unused in front of the next new chunk: write into them instead.
        if (_write == _chunks.end()) _write = reuse;
    }
    cleanempty();
}

size_t Buffer::trailingempty() const
{
    if (_write == _chunks.end()) return 0;
    size_t room = _write->capacity - _write->size;
    for (auto chunk = std::next(_write); chunk != _chunks.end(); ++chunk) room += chunk->capacity;
    return room;
}

size_t Buffer::writeroom() const
{
    if (_write == _chunks.end()) return npos;
    return _write->capacity - _write->size;
}

void Buffer::cleanempty()
{
    size_t trailing = trailingempty();
    // The check comes before each removal, so less than `_spare` may remain: 5000 free bytes with
    // a last chunk of 1024 leave 3976.
    while (trailing > _spare && _chunks.size() > 1) {
        auto last = std::prev(_chunks.end());
        if (last->size != 0 || last == _write) return;
        trailing -= last->capacity;
        _chunks.erase(last);
    }
}

char* Buffer::buffer(size_t offset, size_t size)
{
    if (offset >= _total) return nullptr;
    auto [found, position] = locate(offset);
    // locate works on the const list; the chunk itself is ours to change.
    auto chunk = _chunks.erase(found, found);
    auto next = std::next(chunk);
    // Joins whole chunks until the range is contiguous: 30 bytes at position 90 of a 100-byte
    // chunk pull in all 50 of the next. Taking just the missing 20 would leave a gap at its front,
    // which `_head` can describe for the first chunk only.
    while (chunk->size - position < size) {
        if (next == _chunks.end()) return nullptr;
        if (next->size > 0) {
            size_t needed = chunk->size + next->size;
            if (needed > chunk->capacity) {
                auto data = std::make_unique_for_overwrite<char[]>(needed);
                std::memcpy(data.get(), chunk->data.get(), chunk->size);
                chunk->data = std::move(data);
                chunk->capacity = needed;
            }
            std::memcpy(chunk->data.get() + chunk->size, next->data.get(), next->size);
            chunk->size += next->size;
            // The emptied chunk stays in the list, so `_write` remains valid even when it points
            // there.
            next->size = 0;
        }
        ++next;
    }
    return chunk->data.get() + position;
}

size_t Buffer::copyto(char* target, size_t offset, size_t size) const
{
    if (offset >= _total) return 0;
    // Comparing with what is left avoids `offset + size`, which could wrap.
    if (size == 0 || size > _total - offset) size = _total - offset;
    auto [chunk, position] = locate(offset);
    size_t done = 0;
    while (done < size) {
        size_t n = std::min(chunk->size - position, size - done);
        std::memcpy(target + done, chunk->data.get() + position, n);
        done += n;
        ++chunk;
        position = 0;
    }
    return size;
}

size_t Buffer::copyto(iovec* vector, size_t count, size_t offset, size_t size) const
{
    if (offset >= _total || count == 0) return 0;
    if (size == 0 || size > _total - offset) size = _total - offset;
    auto [chunk, position] = locate(offset);
    size_t filled = 0;
    while (size > 0 && filled < count) {
        size_t n = std::min(chunk->size - position, size);
        if (n > 0) {
            vector[filled].iov_base = const_cast<char*>(chunk->data.get()) + position;
            vector[filled].iov_len = n;
            ++filled;
            size -= n;
        }
        ++chunk;
        position = 0;
    }
    return filled;
}

size_t Buffer::find(char byte, size_t start) const
{
    if (start >= _total) return npos;
    auto [chunk, position] = locate(start);
    size_t offset = start;
    for (; chunk != _chunks.end(); ++chunk, position = 0) {
        if (chunk->size <= position) continue;
        char const* base = chunk->data.get() + position;
        size_t length = chunk->size - position;
        if (auto const* hit = static_cast<char const*>(std::memchr(base, byte, length))) {
            return offset + static_cast<size_t>(hit - base);
        }
        offset += length;
    }
    return npos;
}

size_t Buffer::find(char const* text, size_t start, size_t length) const
{
    if (length == 0 || start >= _total || length > _total - start) return npos;
    size_t last = _total - length; // the last offset where the text still fits
    auto [chunk, position] = locate(start);
    size_t offset = start;
    for (; chunk != _chunks.end() && offset <= last; ++chunk, position = 0) {
        if (chunk->size <= position) continue;
        char const* base = chunk->data.get();
        while (position < chunk->size && offset <= last) {
            auto const* hit = static_cast<char const*>(
                std::memchr(base + position, text[0], chunk->size - position));
            if (hit == nullptr) {
                offset += chunk->size - position;
                break;
            }
            size_t skipped = static_cast<size_t>(hit - (base + position));
            offset += skipped;
            position += skipped;
            if (offset > last) return npos;

            // Compare the rest of the text, following the chunks.
            auto other = chunk;
            size_t at = position + 1;
            size_t matched = 1;
            // Since `offset` is at most `last`, enough bytes follow and `other` needs no end
            // check. For four bytes split evenly over two chunks, the first round compares one
            // byte here and the second two in the next chunk.
            while (matched < length) {
                while (at >= other->size) {
                    ++other;
                    at = 0;
                }
                size_t n = std::min(other->size - at, length - matched);
                if (std::memcmp(other->data.get() + at, text + matched, n) != 0) break;
                matched += n;
                at += n;
            }
            if (matched == length) return offset;
            // One byte on, so that overlapping starts are not missed: "aab" in "aaab" fails at 0
            // and is found at 1.
            ++offset;
            ++position;
        }
    }
    return npos;
}

ssize_t Buffer::readfrom(int fd, size_t size)
{
    iovec vector[readPieces];
    size_t count = reserveRoom(vector, readPieces, size, false);
    // Count what was really reserved: with many small chunks the pieces may
    // run out before `size` is covered.
    size_t reserved = 0;
    for (size_t i = 0; i < count; ++i) reserved += vector[i].iov_len;
    ssize_t result = ::readv(fd, vector, static_cast<int>(count));
    // release may free chunks, which could change errno.
    int saved = errno;
    // With 4096 bytes reserved and 100 read, 3996 go back; a result of 0 or a failure gives back
    // everything.
    release(result < 0 ? reserved : reserved - static_cast<size_t>(result));
    errno = saved;
    return result;
}

void Buffer::swap(Buffer& other)
{
    // Iterators to chunks follow them through the swap, but end() belongs to its list. Both cases
    // are noted before the lists change and set again afterwards.
    bool ownEnd = _write == _chunks.end();
    bool otherEnd = other._write == other._chunks.end();
    _chunks.swap(other._chunks);
    std::swap(_write, other._write);
    if (otherEnd) _write = _chunks.end();
    if (ownEnd) other._write = other._chunks.end();
    std::swap(_head, other._head);
    std::swap(_total, other._total);
    std::swap(_spare, other._spare);
    std::swap(_chunksize, other._chunksize);
    std::swap(_growth, other._growth);
}

} // namespace Quillmere::Network
