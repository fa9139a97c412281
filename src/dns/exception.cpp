/*
 * Maps a failure kind to a fixed text, so that an exception built from the kind alone still has a
 * what().
 */
#include "dns/exception.h"

namespace Quillmere::Dns {

namespace {

char const* message(Error error)
{
    switch (error) {
    case Error::unresponsive: return "Unable to respond";
    case Error::timeout: return "Request timeout";
    case Error::nxdomain: return "Hostname does not exist";
    case Error::nodata: return "No records of this type";
    case Error::system: return "System Error";
    // Also reached by integers cast to Error, such as 3.
    default: return "Unknown Error";
    }
}

} // namespace

Exception::Exception(Error const& error) : std::runtime_error(message(error)), _error(error) {}

} // namespace Quillmere::Dns
