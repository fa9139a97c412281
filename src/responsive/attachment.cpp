/*
 * Hands an attachment's bytes to the message under its file name, moving the shared owner along
 * with them.
 */
#include "responsive/attachment.h"

#include "responsive/mime.h"

#include <utility>

namespace Quillmere::Responsive {

void Attachment::Placement::add(MIME& mime, std::string const& name, char const* data, size_t size,
                                char const* type, std::shared_ptr<void const> owner) const
{
    mime.attachShared(name.c_str(), data, size, type, std::move(owner));
}

} // namespace Quillmere::Responsive
