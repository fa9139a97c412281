#pragma once

#include "dns/exception.h"

#include <netdb.h>

// A failure of the system's name resolution (getaddrinfo, getnameinfo). The
// text is gai_strerror of the code, or the system error for EAI_SYSTEM
// (errno as it was at construction). EAI_AGAIN is temporary and of kind
// unresponsive; EAI_NONAME says the name does not exist.

namespace Quillmere::Dns {

class GaiException : public Exception {
public:
    // Releases a non-null result list.
    GaiException(int code, addrinfo* list);

    Error type() const override;
    bool temporary() const override { return _code == EAI_AGAIN; }
    bool nxdomain() const override { return _code == EAI_NONAME; }

    int code() const { return _code; }

private:
    int _code;
};

} // namespace Quillmere::Dns
