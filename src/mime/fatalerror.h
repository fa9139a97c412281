#pragma once

#include <stdexcept>
#include <string>

// Raised by the header parser when there is nothing to parse at all
// ("Empty header"). Copyable, as exceptions are.

namespace Quillmere::Mime {

class FatalError : public std::runtime_error {
public:
    explicit FatalError(std::string const& message) : std::runtime_error(message) {}
};

} // namespace Quillmere::Mime
