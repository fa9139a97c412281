#pragma once

#include "event/watchable.h"

#include <cstddef>
#include <list>
#include <memory>
#include <sys/types.h>
#include <sys/uio.h>

// Buffer is the byte queue of a socket: received bytes waiting for the
// protocol parser, or bytes waiting to be sent.
//
// The bytes live in a list of separately allocated chunks, so that receiving
// never moves bytes that are already buffered: reads go straight into room
// reserved at the end (readfrom, reserve/release), sends describe the
// buffered bytes for writev without copying (copyto with iovecs), and
// consumed chunks are recycled instead of freed. Parsers look at the bytes
// with find, copyto and buffer, and consume them with shrink.
//
// Offsets always count from the first unconsumed byte. Functions that do not
// find what they look for return npos, 0 or null; nothing else is reported.
// Allocation failure throws std::bad_alloc.
//
// The buffer owns all its chunks. A pointer returned by reserve or buffer, and
// an iovec filled by reserve or copyto, stay valid until the next call that
// changes the buffer.
//
// Thread safety: none; a buffer belongs to one socket and is used on the
// thread of that socket's loop.
//
// Not copyable and not movable (monitors may be taken on it); use swap to
// exchange contents.

namespace Quillmere::Network {

class Buffer : public Event::Watchable {
    struct Chunk {
        std::unique_ptr<char[]> data;
        size_t size = 0;     // bytes in use, always a prefix
        size_t capacity = 0;
    };
    using Chunks = std::list<Chunk>;

public:
    // "Not found".
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Free room that cleanempty keeps behind the write position.
    static constexpr size_t spareRoom = 4096;

    // Capacity of ordinary chunks of a new buffer.
    static constexpr size_t initialChunkSize = 1024;

    // The adaptive chunk size never grows past this, so that one huge piece
    // does not make every later small chunk huge as well.
    static constexpr size_t maxChunkSize = 65536;

    // Forward iterator over the buffered bytes, in order. Invalidated by any
    // change of the buffer. Intentionally copyable.
    class Iterator {
    public:
        Iterator() = default;
        virtual ~Iterator() = default;

        // REQUIRES: the iterator is not at the end.
        char operator*() const { return _chunk->data[_position]; }
        Iterator& operator++();
        bool operator==(Iterator const& other) const
        {
            return _chunk == other._chunk && _position == other._position;
        }

    private:
        friend class Buffer;
        Iterator(Chunks::const_iterator chunk, Chunks::const_iterator end, size_t position);
        void settle();

        Chunks::const_iterator _chunk{};
        Chunks::const_iterator _end{};
        size_t _position = 0;
    };

    // An empty buffer.
    Buffer();
    Buffer(Buffer const&) = delete;
    Buffer& operator=(Buffer const&) = delete;
    ~Buffer() override;

    // The number of buffered bytes (reserved room counts until released).
    size_t size() const { return _total; }
    bool empty() const { return _total == 0; }

    // Iterators over the bytes.
    Iterator begin() const;
    Iterator end() const;

    // Copies `size` bytes to the end. Returns `size`.
    size_t append(char const* data, size_t size);

    // Copies the bytes of `count` iovecs to the end, leaving out their first
    // `skip` bytes. Returns the number of bytes appended.
    size_t append(iovec const* vector, size_t count, size_t skip = 0);

    // Appends `size` zero bytes in one contiguous piece and returns where
    // they are; the caller fills them and gives back what it did not use
    // with release.
    char* reserve(size_t size);

    // Appends up to `size` zero bytes in at most `count` pieces, describes
    // them in `vector` and returns the number of iovecs filled.
    size_t reserve(iovec* vector, size_t count, size_t size);

    // Takes back the last `size` bytes (reserved room that was not used).
    void release(size_t size);

    // Consumes `size` bytes from the front; more than size() empties it.
    void shrink(size_t size);

    // A pointer to `size` contiguous bytes at `offset`, joining chunks when
    // the range spans several; null when the range reaches past the end.
    char* buffer(size_t offset, size_t size);

    // Copies up to `size` bytes from `offset` into `target` and returns the
    // count; `size` 0 means everything from `offset` on. 0 when `offset` is
    // at or past the end.
    size_t copyto(char* target, size_t offset, size_t size) const;

    // Describes the same range as the previous one in at most `count`
    // iovecs (one per chunk piece) without copying; returns the number
    // filled. copyto(vector, n, 0, 0) describes the front for writev.
    size_t copyto(iovec* vector, size_t count, size_t offset, size_t size) const;

    // The offset of the first `byte` at or after `start`, or npos.
    size_t find(char byte, size_t start = 0) const;

    // The offset of the first occurrence of the `length` bytes of `text` at
    // or after `start`, across chunk borders, or npos (also for length 0).
    size_t find(char const* text, size_t start, size_t length) const;

    // Reads up to `size` bytes from `fd` into the end with one readv and
    // returns its result (errno set by readv on -1). Unfilled room is given
    // back.
    ssize_t readfrom(int fd, size_t size);

    // Exchanges contents and settings with `other` (monitors stay).
    void swap(Buffer& other);

    // Free room behind the write position: what can still be appended
    // without allocating.
    size_t trailingempty() const;

    // Free room of the chunk at the write position alone: the largest piece
    // that append places in one contiguous run behind the bytes already
    // buffered. npos when there is no such chunk (the next append then
    // starts a chunk that holds its whole piece).
    size_t writeroom() const;

    // Frees empty chunks at the back while more than spareRoom bytes of free
    // room are kept there.
    void cleanempty();

private:
    // Adds an empty chunk of `capacity` bytes at the end of the list.
    Chunks::iterator addChunk(size_t capacity);
    // Raises the chunk size after a piece of `size` bytes got its own chunk.
    void grow(size_t size);
    // The chunk and the position in it of `offset` (REQUIRES offset < size()).
    std::pair<Chunks::const_iterator, size_t> locate(size_t offset) const;
    // reserve without clearing the room (readfrom fills it at once).
    size_t reserveRoom(iovec* vector, size_t count, size_t size, bool zero);

    Chunks _chunks;
    size_t _head = 0;                       // consumed bytes of the first chunk
    size_t _total = 0;
    size_t _spare = spareRoom;
    size_t _chunksize = initialChunkSize;
    bool _growth = true;
    Chunks::iterator _write;                // end(): the next append starts a chunk
};

} // namespace Quillmere::Network
