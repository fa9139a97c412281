#pragma once

#include "amqp/field.h"

#include <cstdint>

// The boolean kind 't': eight booleans in one octet, boolean i in bit i.
// Also the packed bit arguments of method frames. Its number conversions
// all give 0; read the bits with get(). Plain value, intentionally copyable.

namespace AMQP {

class BooleanSet final : public Field {
public:
    BooleanSet(bool b0 = false, bool b1 = false, bool b2 = false, bool b3 = false, bool b4 = false,
               bool b5 = false, bool b6 = false, bool b7 = false);
    // Decodes one octet. Raises AMQP::ProtocolException when it runs past the end.
    explicit BooleanSet(InBuffer& buffer);

    // Bit `index`; false for an index above 7.
    bool get(uint32_t index) const { return index < 8 && (_byte >> index) & 1; }
    // Sets or clears bit `index`; an index above 7 is ignored.
    void set(uint32_t index, bool value);
    uint8_t value() const { return _byte; }

    std::unique_ptr<Field> clone() const override { return std::make_unique<BooleanSet>(*this); }
    size_t size() const override { return 1; }
    void fill(OutBuffer& buffer) const override;
    char typeID() const override { return 't'; }
    void output(std::ostream& stream) const override;
    bool isBoolean() const override { return true; }

private:
    uint8_t _byte = 0;
};

} // namespace AMQP
