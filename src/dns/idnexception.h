#pragma once

#include "dns/exception.h"

#include <string>

// A host name that IDNA conversion refused, or a conversion library that
// could not be loaded. Of kind unknown, neither temporary nor NXDOMAIN.

namespace Quillmere::Dns {

class IdnException : public Exception {
public:
    // libidn's text for its result code.
    explicit IdnException(int code);
    // A text of its own.
    explicit IdnException(std::string const& message) : Exception(message, Error::unknown) {}

    Error type() const override { return Error::unknown; }
    bool temporary() const override { return false; }
    bool nxdomain() const override { return false; }
};

} // namespace Quillmere::Dns
