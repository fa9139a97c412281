// The measuring process (image/measuring.h), glimmerant-measure: the daemon
// starts it beside itself, and it pings and reads pictures for the daemon
// under limits the kernel keeps.
//
// Its malloc passes every call on to the C library's and tells of every
// allocation it refuses: under the data limit of a step, a library that
// cannot have its memory may drop what it was decoding and go on (libpng
// drops a text chunk it cannot inflate, and goes on to the next), where the
// step has taken more than it was given.

#include "image/measuring.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

inline void* counted(void* block, std::size_t size) noexcept
{
    if (block == nullptr && size != 0) Quillmere::Image::Measuring::refused();
    return block;
}

} // namespace

extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) { return counted(__libc_malloc(size), size); }

void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size), count * size); }

void* realloc(void* block, size_t size) { return counted(__libc_realloc(block, size), size); }

void free(void* block) { __libc_free(block); }

void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size), size); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* const block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }

void* pvalloc(size_t size)
{
    if (size > SIZE_MAX - 4095) {
        errno = ENOMEM;
        return nullptr;
    }
    return memalign(4096, (size + 4095) & ~size_t(4095));
}

} // extern "C"

int main() { return Quillmere::Image::Measuring::serve(Quillmere::Image::Measuring::socket); }
