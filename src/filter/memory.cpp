#include "filter/memory.h"

#include "toolbox/budget.h"

#include <algorithm>
#include <cstring>

#include <sanitizer/asan_interface.h>

namespace Quillmere::Filter {

namespace {

// Copies keep at least this much room, and stable runs up to this size are
// copied into free room rather than referred to.
constexpr size_t Slack = 128;

// The smallest block a copy starts.
constexpr size_t MinimumBlock = 512;

// Once this much was collected, a block that filled up is followed by one
// twice its size (up to MaximumBlock): a long output (a whole message) then
// takes a few dozen blocks instead of one per few lines.
constexpr size_t GrowthStart = 16 * 1024;
constexpr size_t MaximumBlock = 1024 * 1024;

// What the pool of a thread keeps at most, and the largest block it keeps:
// a whole message text of a few MB merged into one piece (data()) comes
// back with the next message of about that size.
constexpr size_t PoolBytes = 8 * 1024 * 1024;
constexpr size_t PoolBlocks = 256;
constexpr size_t PooledBlock = 4 * 1024 * 1024;

// Large blocks are made in whole steps of this size, so that texts of about
// the same size take the same block from the pool.
constexpr size_t LargeStep = 64 * 1024;

size_t roundedUp(size_t capacity)
{
    return capacity < LargeStep ? capacity : (capacity + LargeStep - 1) / LargeStep * LargeStep;
}

// The blocks that released Memory objects of this thread left behind, for
// the next ones. Writing messages one after the other otherwise frees and
// allocates the same few hundred kilobytes each time, which the C library
// hands back to the system and faults in again page by page: that cost more
// than the encoding itself. Blocks are taken by their exact size (the sizes
// repeat: 512 bytes, then the doubled ones), the latest given first.
class Pool {
public:
    Pool() = default;
    Pool(Pool const&) = delete;
    Pool& operator=(Pool const&) = delete;
    ~Pool()
    {
        _gone = true;
        for (Entry const& entry : _blocks) ASAN_UNPOISON_MEMORY_REGION(entry.block.get(), entry.capacity);
    }

    // The pool of this thread, or null while the thread ends.
    static Pool* local()
    {
        thread_local Pool pool;
        return _gone ? nullptr : &pool;
    }

    // A kept block of exactly `capacity` bytes, or null.
    std::unique_ptr<char[]> take(size_t capacity)
    {
        for (size_t i = _blocks.size(); i-- > 0;) {
            if (_blocks[i].capacity != capacity) continue;
            std::unique_ptr<char[]> block = std::move(_blocks[i].block);
            ASAN_UNPOISON_MEMORY_REGION(block.get(), capacity);
            _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(i));
            _bytes -= capacity;
            return block;
        }
        return nullptr;
    }

    // Keeps `block`, making room by freeing the blocks kept longest; a block
    // larger than PooledBlock is freed at once.
    void give(std::unique_ptr<char[]> block, size_t capacity)
    {
        if (capacity > PooledBlock) return;
        size_t drop = 0;
        size_t bytes = _bytes;
        while (drop < _blocks.size() && (bytes + capacity > PoolBytes || _blocks.size() - drop >= PoolBlocks)) {
            bytes -= _blocks[drop++].capacity;
        }
        for (size_t i = 0; i < drop; ++i) ASAN_UNPOISON_MEMORY_REGION(_blocks[i].block.get(), _blocks[i].capacity);
        _blocks.erase(_blocks.begin(), _blocks.begin() + static_cast<std::ptrdiff_t>(drop));
        // A kept block is out of use: the address sanitizer still reports
        // a read through a pointer into a released Memory.
        ASAN_POISON_MEMORY_REGION(block.get(), capacity);
        _bytes = bytes + capacity;
        _blocks.push_back({capacity, std::move(block)});
    }

private:
    struct Entry {
        size_t capacity;
        std::unique_ptr<char[]> block;
    };

    static thread_local bool _gone;
    std::vector<Entry> _blocks;
    size_t _bytes = 0;
};

thread_local bool Pool::_gone = false;

// A block of `capacity` bytes, from the pool when it has one.
std::unique_ptr<char[]> block(size_t capacity)
{
    if (Pool* pool = Pool::local()) {
        if (std::unique_ptr<char[]> kept = pool->take(capacity)) return kept;
    }
    return std::make_unique_for_overwrite<char[]>(capacity);
}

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
    _owned = block(_capacity);
    _data = _owned.get();
    _size = 0;
    fill(data, size);
}

Memory::Buffer::Buffer(size_t capacity) : _capacity(capacity), _size(0), _owned(block(capacity))
{
    _data = _owned.get();
}

Memory::Buffer::~Buffer()
{
    if (!_owned) return;
    if (Pool* pool = Pool::local()) pool->give(std::move(_owned), _capacity);
}

void Memory::Buffer::fill(char const* data, size_t size)
{
    if (size == 0) return;
    std::memcpy(_owned.get() + _size, data, size);
    _size += size;
}

void Memory::reserve(size_t capacity)
{
    _reserved = capacity == 0 ? 0 : std::max(roundedUp(capacity), LargeStep);
}

size_t Memory::append(char const* data, size_t size, bool stable)
{
    // An empty run adds nothing: no piece, and no owned block for nothing.
    if (size == 0) return 0;
    size_t const before = _total;
    _total += size;
    if (_reserved != 0 && !stable && (_chunks.empty() || size > _chunks.back().room())) {
        // The block reserved for what is to come, once a copy needs one; a
        // large one looks at the memory first.
        size_t const capacity = std::max(size + Slack, _reserved);
        if (capacity >= Toolbox::Budget::largeBlock) Toolbox::Budget::making(capacity);
        _chunks.emplace_back(capacity);
        _chunks.back().fill(data, size);
        _reserved = 0;
        return size;
    }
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
            // Only a block that filled up makes the next one grow: a block
            // started after a referred run is no sign of a long output.
            if (!stable && before >= GrowthStart) {
                size_t const capacity = std::max(size + Slack, std::min(2 * last.capacity(), MaximumBlock));
                _chunks.emplace_back(capacity);
                _chunks.back().fill(data, size);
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
        // A large piece is a look at the memory of the work it is made for,
        // with it counted in, before it is made.
        if (_total >= Toolbox::Budget::largeBlock) Toolbox::Budget::making(roundedUp(_total));
        Buffer merged(roundedUp(_total));
        for (Buffer const& chunk : _chunks) merged.fill(chunk.data(), chunk.size());
        _chunks.clear();
        _chunks.push_back(std::move(merged));
    }
    return _chunks.front().data();
}

} // namespace Quillmere::Filter
