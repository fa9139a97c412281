#pragma once

#include "dns/exception.h"

// No answer arrived within the resolver's time limits: temporary, of kind
// timeout, with the text "DNS request timeout".

namespace Quillmere::Dns {

class TimeoutException : public Exception {
public:
    TimeoutException() : Exception("DNS request timeout", Error::timeout) {}

    bool temporary() const override { return true; }
};

} // namespace Quillmere::Dns
