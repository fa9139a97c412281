#pragma once

#include "amqp/field.h"

#include <cstdint>
#include <memory>
#include <vector>

// The field array kind 'A': an ordered list of owned fields, encoded as a
// 32-bit byte count followed by each element's type octet and value.
//
// Decoding reads exactly the announced byte count and treats what is
// malformed inside it as a table does (see table.h): the elements before it
// are kept, the rest is left out, and incomplete() says so. Copying clones
// every element and keeps incomplete().

namespace AMQP {

class Array final : public Field {
public:
    // Deepest nesting of tables and arrays that a decoder reads; deeper ones
    // are left out.
    static constexpr unsigned maxDepth = 32;

    Array() = default;
    // Decodes an array. Raises AMQP::ProtocolException when its byte count
    // runs past the cursor's end; anything else malformed is left out.
    explicit Array(InBuffer& buffer);
    Array(const Array& other);
    Array(Array&&) noexcept = default;
    Array& operator=(const Array& other);
    Array& operator=(Array&&) noexcept = default;
    ~Array() override = default;

    // Element `index`, or the shared empty short string when out of range.
    const Field& get(uint8_t index) const;
    uint32_t count() const { return static_cast<uint32_t>(_fields.size()); }
    // Appends a clone of `field`; a short string is stored as a long string
    // (see stringfield.h).
    void push_back(const Field& field);
    // Removes the last element. REQUIRES: count() > 0.
    void pop_back() { _fields.pop_back(); }
    // Decoding left something out of this array or of one nested in it.
    bool incomplete() const { return _incomplete; }

    std::unique_ptr<Field> clone() const override { return std::make_unique<Array>(*this); }
    size_t size() const override;
    void fill(OutBuffer& buffer) const override;
    char typeID() const override { return 'A'; }
    void output(std::ostream& stream) const override;
    // Reached through a Field reference; a direct conversion binds without it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-conversion"
    operator const Array&() const override { return *this; }
#pragma GCC diagnostic pop
    bool isArray() const override { return true; }

private:
    std::vector<std::unique_ptr<Field>> _fields;
    bool _incomplete = false;
};

} // namespace AMQP
