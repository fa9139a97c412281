#pragma once

#include <cstdint>

// The kinds of DNS failure that callers tell apart.

namespace Quillmere::Dns {

enum class Error : int32_t {
    unresponsive = 1, // the server failed or did not answer usefully
    timeout = 2,      // no answer in time
    nxdomain = 4,     // the name does not exist
    nodata = 5,       // the name exists without records of the type
    system = 6,       // a system call failed
    unknown = 7,      // anything else
};

} // namespace Quillmere::Dns
