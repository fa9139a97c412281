#pragma once

#include "amqp/field.h"

// The void kind 'V': no value, nothing encoded. Plain value.

namespace AMQP {

class VoidField final : public Field {
public:
    std::unique_ptr<Field> clone() const override { return std::make_unique<VoidField>(); }
    size_t size() const override { return 0; }
    void fill(OutBuffer&) const override {}
    char typeID() const override { return 'V'; }
    void output(std::ostream& stream) const override { stream << "void()"; }
    bool isVoid() const override { return true; }
};

} // namespace AMQP
