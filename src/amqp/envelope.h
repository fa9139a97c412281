#pragma once

#include "amqp/metadata.h"

#include <cstdint>
#include <string_view>

// An outgoing message: the message properties plus a body that the caller
// owns. The caller keeps the body alive as long as the envelope is used.
// Copying copies the properties and the pointer, not the bytes; moving takes
// the properties over.

namespace AMQP {

class Envelope : public MetaData {
public:
    Envelope(const char* body, uint64_t size) : _body(body), _bodySize(size) {}
    explicit Envelope(std::string_view body) : Envelope(body.data(), body.size()) {}
    Envelope(const Envelope&) = default;
    Envelope(Envelope&&) noexcept = default;
    Envelope& operator=(const Envelope&) = default;
    Envelope& operator=(Envelope&&) noexcept = default;
    ~Envelope() override = default;

    // The body bytes (null when there are none).
    const char* body() const { return _body; }
    uint64_t bodySize() const { return _bodySize; }

protected:
    const char* _body;
    uint64_t _bodySize;
};

} // namespace AMQP
