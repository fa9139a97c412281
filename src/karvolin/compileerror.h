#pragma once

#include <stdexcept>
#include <string>

// The error a template raises when it cannot be compiled: a token no rule
// accepts, a syntax error, input that ends too early, nesting too deep, more
// operations than one run may make ("Too many operations"), or a tree node
// asked for a conversion it does not have.
//
// Made from (text, line) the message is "Compile error at line <line>: <text>";
// made from the text alone it is "Compile error: <text>" and line() is -1.
// Intentionally copyable, like every standard exception.

namespace Karvolin {

class CompileError : public std::runtime_error {
public:
    CompileError(std::string const& text, int line)
        : std::runtime_error("Compile error at line " + std::to_string(line) + ": " + text), _line(line) {}

    explicit CompileError(std::string const& text)
        : std::runtime_error("Compile error: " + text), _line(-1) {}

    // The template line the error was found on, or -1 when there is none.
    int line() const noexcept { return _line; }

private:
    int _line;
};

} // namespace Karvolin
