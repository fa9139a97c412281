#pragma once

#include "filter/result.h"

#include <cstddef>
#include <cstring>

// Internal to the coding stages: collects the bytes a stage makes itself
// (escapes, decoded bytes, line breaks) and the short runs of input between
// them in one local block, so that the next object is called once per block
// instead of once per escape. Long runs of input are still passed by pointer
// with the input's `stable` flag. The output bytes are the same either way;
// only the calls differ. Lives on the stack of one call; not thread-safe.

namespace Quillmere::Filter::Internal {

class Batch {
public:
    // REQUIRES: next is not null.
    explicit Batch(Result* next) : _next(next) {}

    Batch(Batch const&) = delete;
    Batch& operator=(Batch const&) = delete;

    // Adds one made byte.
    void put(char c)
    {
        if (_used == sizeof _block) send();
        _block[_used++] = c;
    }

    // Adds made bytes (copied).
    void put(char const* data, size_t size)
    {
        if (size <= sizeof _block - _used) {
            std::memcpy(_block + _used, data, size);
            _used += size;
            return;
        }
        while (size > 0) {
            if (_used == sizeof _block) send();
            size_t n = size < sizeof _block - _used ? size : sizeof _block - _used;
            std::memcpy(_block + _used, data, n);
            _used += n;
            data += n;
            size -= n;
        }
    }

    // Adds a run of input bytes: copied when short (a sink copies runs that
    // short anyway), passed by pointer with `stable` otherwise.
    void run(char const* data, size_t size, bool stable)
    {
        if (size == 0) return;
        if (size < Copied) {
            put(data, size);
            return;
        }
        send();
        _total += _next->append(data, size, stable);
    }

    // Where made bytes may be written straight into the block, for a stage
    // that writes them itself; placed() tells how far it wrote.
    char* place() { return _block + _used; }

    // Takes the bytes written up to `at` (a place this object handed out)
    // and makes room for `size` more, sending the block on when fewer are
    // free; returns where to go on writing. REQUIRES: size <= 4096.
    char* place(char* at, size_t size)
    {
        placed(at);
        if (sizeof _block - _used < size) send();
        return _block + _used;
    }

    // Takes the bytes written up to `at`, a place this object handed out.
    void placed(char* at) { _used = static_cast<size_t>(at - _block); }

    // Hands the collected bytes on and returns the sum of every count.
    size_t done()
    {
        send();
        return _total;
    }

private:
    // Runs shorter than this are copied into the block.
    static constexpr size_t Copied = 128;

    void send()
    {
        if (_used == 0) return;
        size_t used = _used;
        _used = 0;
        _total += _next->append(_block, used, false);
    }

    Result* _next;
    size_t _total = 0;
    size_t _used = 0;
    char _block[4096];
};

} // namespace Quillmere::Filter::Internal
