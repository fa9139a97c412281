#pragma once

#include "amqp/field.h"

#include <cstdint>

// The decimal field kind 'D': number / 10^places. Encoded as the places
// octet and the number as 32 bits. Plain value, intentionally copyable.

namespace AMQP {

class DecimalField final : public Field {
public:
    DecimalField(uint8_t places, uint32_t number) : _places(places), _number(number) {}
    // Decodes one value. Raises AMQP::ProtocolException when it runs past the end.
    explicit DecimalField(InBuffer& buffer);

    uint8_t places() const { return _places; }
    uint32_t number() const { return _number; }
    // number / 10^places.
    double value() const;

    std::unique_ptr<Field> clone() const override { return std::make_unique<DecimalField>(*this); }
    size_t size() const override { return 5; }
    void fill(OutBuffer& buffer) const override;
    char typeID() const override { return 'D'; }
    void output(std::ostream& stream) const override;

    operator float() const override { return static_cast<float>(value()); }
    operator double() const override { return value(); }
    bool isDecimal() const override { return true; }

private:
    uint8_t _places;
    uint32_t _number;
};

} // namespace AMQP
