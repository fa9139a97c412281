#include "myhtml/arena.h"

#include <cstring>
#include <new>

namespace Quillmere::MyHTML::Internal {

namespace {

// Set when this thread's pool is gone (an arena destroyed during the exit
// of its thread, after the pool, frees its chunks itself).
thread_local bool poolGone = false;

// The spare chunks of this thread's finished arenas.
struct Pool {
    static constexpr size_t limit = size_t(8) << 20;
    std::vector<std::pair<std::unique_ptr<std::byte[]>, size_t>> chunks;
    size_t held = 0;

    ~Pool() { poolGone = true; }
};

// The thread's pool; null once it is gone.
Pool* pool()
{
    thread_local Pool spare;
    return poolGone ? nullptr : &spare;
}

} // namespace

Arena::~Arena()
{
    Pool* const spare = pool();
    if (spare == nullptr) return;
    try {
        for (Chunk& chunk : _chunks) {
            if (spare->held + chunk.size > Pool::limit) break;
            spare->chunks.emplace_back(std::move(chunk.memory), chunk.size);
            spare->held += chunk.size;
        }
    } catch (std::bad_alloc const&) {
        // The chunks not pooled are freed with the arena.
    }
}

Arena::Chunk Arena::take(size_t size)
{
    // A spare chunk that is large enough but not wastefully so.
    if (Pool* const spare = pool()) {
        for (size_t i = spare->chunks.size(); i > 0; --i) {
            auto& candidate = spare->chunks[i - 1];
            if (candidate.second >= size && candidate.second / 4 <= size) {
                Chunk chunk{std::move(candidate.first), candidate.second};
                spare->held -= chunk.size;
                spare->chunks.erase(spare->chunks.begin() + static_cast<std::ptrdiff_t>(i - 1));
                return chunk;
            }
        }
    }
    return Chunk{std::make_unique_for_overwrite<std::byte[]>(size), size};
}

void* Arena::allocate(size_t size)
{
    if (size > static_cast<size_t>(-1) / 2) throw std::bad_alloc();
    size_t const rounded = (size + alignment - 1) & ~(alignment - 1);
    if (rounded > _left) {
        // A block much larger than a chunk gets a chunk of its own, so the
        // room left in the current chunk is not wasted.
        if (rounded > _next / 4 && _cursor != nullptr) {
            _chunks.push_back(take(rounded));
            _capacity += _chunks.back().size;
            _last = nullptr;
            return _chunks.back().memory.get();
        }
        _chunks.push_back(take(rounded > _next ? rounded : _next));
        _capacity += _chunks.back().size;
        _cursor = _chunks.back().memory.get();
        _left = _chunks.back().size;
        if (_next < (size_t(1) << 20)) _next *= 2;
    }
    std::byte* const block = _cursor;
    _cursor += rounded;
    _left -= rounded;
    _last = block;
    return block;
}

void Arena::release(void* block) noexcept
{
    if (block == nullptr || block != _last) return;
    _left += static_cast<size_t>(_cursor - _last);
    _cursor = _last;
    _last = nullptr;
}

char* Arena::copy(char const* text, size_t length)
{
    char* const result = static_cast<char*>(allocate(length + 1));
    if (length > 0) std::memcpy(result, text, length);
    result[length] = '\0';
    return result;
}

} // namespace Quillmere::MyHTML::Internal
