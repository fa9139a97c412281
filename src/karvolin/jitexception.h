#pragma once

#include <stdexcept>
#include <string>

// A failure of the native code generator while a template is compiled (out
// of memory, an undefined label, any other failure of function
// compilation). Built from a builtin-exception code; the message depends on
// the code (message()). Intentionally copyable, like every standard
// exception.

namespace Karvolin::Internal {

class JitException : public std::runtime_error {
public:
    // The codes this engine raises.
    static constexpr int compilationFailed = -3;
    static constexpr int outOfMemory = -4;
    static constexpr int undefinedLabel = -9;

    explicit JitException(int code) : std::runtime_error(message(code)), _code(code) {}

    int code() const noexcept { return _code; }

    // The text of a code: 1 "Uhm, success?", 0 "Overflow during checked
    // arithmetic operation", -1 "Arithmetic exception (dividing the minimum
    // integer by -1)", -2 "Division by zero", -3 "Error during function
    // compilation", -4 "Out of memory", -5 "Null pointer dereferenced", -6
    // "Null function pointer called", -7 "Nested function called from
    // non-nested context", -8 "Array index out of bounds", -9 "Undefined
    // label", any other "Unknown exception " and the code in decimal.
    static std::string message(int code);

private:
    int _code;
};

} // namespace Karvolin::Internal
