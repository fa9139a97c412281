#pragma once

#include <cstddef>
#include <iosfwd>

// The text form of one address (inet_ntop), kept in a small inline buffer.
// A plain value; intentionally copyable.

namespace DNS {

class Ip;

class Printable {
public:
    // Throws std::runtime_error with the system's error text when the
    // address cannot be written.
    explicit Printable(Ip const& ip);
    virtual ~Printable() = default;

    char const* data() const { return _buffer; }
    size_t size() const;
    operator char const*() const { return _buffer; }

private:
    char _buffer[46];
};

std::ostream& operator<<(std::ostream& stream, Printable const& printable);

} // namespace DNS
