#pragma once

#include <stdexcept>
#include <string>

// The error a template run ends with when it fails: a division by zero, a
// regular expression that does not compile, or a failure a run-time callback
// recorded (a value whose function threw, memory exhaustion). Also raised
// while compiling when the code generator's value stack runs empty, which
// means a fault in the engine itself.
//
// The message is "RunTimeError: " followed by the text.
// Intentionally copyable, like every standard exception.

namespace Karvolin {

class RunTimeError : public std::runtime_error {
public:
    explicit RunTimeError(std::string const& text) : std::runtime_error("RunTimeError: " + text) {}
};

} // namespace Karvolin
