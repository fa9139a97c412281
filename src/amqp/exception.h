#pragma once

#include <stdexcept>
#include <string>

// Exceptions of the AMQP client library.
//
// AMQP::Exception is raised for values that cannot be encoded (a short string
// longer than 255 bytes, for instance) and for failed set-up.
// AMQP::ProtocolException is raised for malformed, oversized or refused input
// from the broker; the connection's parser is the only place that catches it
// and turns it into a connection error. Both are plain values, copyable.

namespace AMQP {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class ProtocolException : public Exception {
public:
    explicit ProtocolException(const std::string& message) : Exception(message) {}
};

} // namespace AMQP
