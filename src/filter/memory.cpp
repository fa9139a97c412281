#include "filter/memory.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Filter {

namespace {

// Copies keep at least this much room, and stable runs up to this size are
// copied into free room rather than referred to.
constexpr size_t Slack = 128;

// The smallest block a copy starts.
constexpr size_t MinimumBlock = 512;

} // namespace

Memory::Buffer::Buffer(char const* data, size_t size, bool stable)
{
    if (stable) {
        _capacity = 0;
        _data = data;
        _size = size;
        return;
    }
    _capacity = std::max(size + Slack, MinimumBlock);
    _owned = std::make_unique_for_overwrite<char[]>(_capacity);
    _data = _owned.get();
    _size = 0;
    fill(data, size);
}

Memory::Buffer::Buffer(size_t capacity)
    : _capacity(capacity), _size(0), _owned(std::make_unique_for_overwrite<char[]>(capacity))
{
    _data = _owned.get();
}

void Memory::Buffer::fill(char const* data, size_t size)
{
    if (size == 0) return;
    std::memcpy(_owned.get() + _size, data, size);
    _size += size;
}

size_t Memory::append(char const* data, size_t size, bool stable)
{
    // An empty run adds nothing: no piece, and no owned block for nothing.
    if (size == 0) return 0;
    _total += size;
    if (!_chunks.empty()) {
        Buffer& last = _chunks.back();
        if (last.capacity() != 0) {
            if (size <= last.room() && (size <= Slack || !stable)) {
                last.fill(data, size);
                return size;
            }
            if (size <= last.room()) {
                _chunks.emplace_back(data, size, true);
                return size;
            }
        } else if (stable) {
            if (data == last.data() + last.size()) {
                last.extend(size);
            } else {
                _chunks.emplace_back(data, size, true);
            }
            return size;
        }
    }
    _chunks.emplace_back(data, size, stable);
    return size;
}

std::string const& Memory::str() const
{
    if (_joined.size() != _total) {
        _joined.clear();
        _joined.reserve(_total);
        for (Buffer const& chunk : _chunks) _joined.append(chunk.data(), chunk.size());
    }
    return _joined;
}

char const* Memory::data()
{
    if (_chunks.empty()) return nullptr;
    if (_chunks.size() > 1) {
        Buffer merged(_total);
        for (Buffer const& chunk : _chunks) merged.fill(chunk.data(), chunk.size());
        _chunks.clear();
        _chunks.push_back(std::move(merged));
    }
    return _chunks.front().data();
}

} // namespace Quillmere::Filter
