#include "responsive/attachment.h"

#include "responsive/mime.h"

namespace Quillmere::Responsive {

void Attachment::Placement::add(MIME& mime, std::string const& name, char const* data, size_t size,
                                char const* type) const
{
    std::string const& bytes = mime.keep(data, size);
    mime.attach(name.c_str(), bytes.data(), bytes.size(), type);
}

} // namespace Quillmere::Responsive
