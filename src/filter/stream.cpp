#include "filter/stream.h"

namespace Quillmere::Filter {

size_t Stream::append(char const* data, size_t size, bool)
{
    std::streampos before = _out->tellp();
    _out->write(data, static_cast<std::streamsize>(size));
    std::streampos after = _out->tellp();
    // tellp() answers -1 both for streams without positions and for failed
    // ones; only the stream's state tells the two apart.
    if (before == std::streampos(-1) || after == std::streampos(-1)) return _out->good() ? size : 0;
    return after > before ? static_cast<size_t>(after - before) : 0;
}

size_t Stream::flush()
{
    std::streampos before = _out->tellp();
    _out->flush();
    std::streampos after = _out->tellp();
    if (before == std::streampos(-1) || after == std::streampos(-1)) return 0;
    return after > before ? static_cast<size_t>(after - before) : 0;
}

} // namespace Quillmere::Filter
