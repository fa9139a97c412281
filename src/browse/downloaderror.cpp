/*
 * Keeps a failure's message in the base class and its cause beside it, and recovers the cause from
 * a caught exception.
 */
#include "browse/downloaderror.h"

#include <utility>

namespace Quillmere::Browse {

DownloadError::DownloadError(std::string const& message, std::string cause)
    : std::runtime_error(message), _cause(std::move(cause))
{
}

std::string DownloadError::causeOf(std::exception const& error)
{
    // The pointer cast yields null for other exception types, where a reference cast would throw
    // std::bad_cast.
    if (auto const* failed = dynamic_cast<DownloadError const*>(&error)) return failed->cause();
    return error.what();
}

} // namespace Quillmere::Browse
