#pragma once

#include "dns/error.h"

#include <stdexcept>
#include <string>

// The root of every failure of a name, address or lookup operation: a text,
// a kind, and two verdicts (temporary? does it say the name does not exist?).
// The kinds RcodeException, TimeoutException, GaiException and IdnException
// refine the verdicts. Plain values: thrown by value, caught by reference,
// intentionally copyable.

namespace Quillmere::Dns {

class Exception : public std::runtime_error {
public:
    // The kind's own message ("Unknown Error" for values without one).
    explicit Exception(Error const& error);
    // A text of its own with a kind.
    Exception(std::string const& message, Error error) : std::runtime_error(message), _error(error) {}

    ~Exception() override = default;

    virtual Error type() const { return _error; }
    virtual bool temporary() const { return false; }
    virtual bool nxdomain() const { return false; }

protected:
    Error _error;
};

} // namespace Quillmere::Dns
