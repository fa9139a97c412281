/*
 * Constructors that fill a template source's own string, by copying or by moving.
 */
#include "karvolin/buffer.h"

namespace Karvolin {

// With size 0, data is never read, so it may be null.
Buffer::Buffer(char const* data, size_t size, std::int64_t version)
    : Source(version), _text(size == 0 ? std::string() : std::string(data, size))
{
}

Buffer::Buffer(std::string text, std::int64_t version) noexcept : Source(version), _text(std::move(text)) {}

Buffer::~Buffer() = default;

} // namespace Karvolin
