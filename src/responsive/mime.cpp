#include "responsive/mime.h"

namespace Quillmere::Responsive {

MIME::~MIME() = default;

std::string const& MIME::keep(char const* data, size_t size)
{
    if (data == nullptr) size = 0;
    return _texts.emplace_back(data == nullptr ? "" : data, size);
}

} // namespace Quillmere::Responsive
