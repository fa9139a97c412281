#pragma once

#include "amqp/field.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// String field kinds: the short string 's' (one length octet, at most 255
// bytes), the long string 'S' (a 32-bit length) and the byte array 'x' (a
// 32-bit length, as RabbitMQ and its clients write a value of raw bytes).
// A string holds any octets and is not terminated.
//
// The short string serves the arguments and properties of frames, which
// carry no type octet. Inside field tables and arrays RabbitMQ reads 's' as
// a signed 16-bit integer, so a table never stores one: Table::set() and
// Array::push_back() store its text as a long string.
//
// A byte array answers isString() and converts to its bytes like the text
// kinds; typeID() 'x' tells it apart where that matters.
//
// A value too long for its length prefix is refused when the field is made:
// the constructor raises AMQP::Exception, so nothing that cannot be encoded
// ever reaches a frame. Plain values, intentionally copyable and movable.

namespace AMQP {

template <typename L, char F>
class StringField final : public Field {
public:
    StringField() = default;
    StringField(std::string value);
    StringField(std::string_view value) : StringField(std::string(value)) {}
    StringField(const char* value) : StringField(std::string(value)) {}
    // Decodes one value. Raises AMQP::ProtocolException when it runs past the end.
    explicit StringField(InBuffer& buffer);
    StringField(const StringField&) = default;
    StringField(StringField&&) noexcept = default;
    StringField& operator=(const StringField&) = default;
    StringField& operator=(StringField&&) noexcept = default;
    ~StringField() override = default;

    // The largest number of bytes the length prefix can describe.
    static constexpr uint64_t maximum() { return std::numeric_limits<L>::max(); }

    const std::string& value() const { return _value; }

    std::unique_ptr<Field> clone() const override;
    size_t size() const override { return sizeof(L) + _value.size(); }
    void fill(OutBuffer& buffer) const override;
    char typeID() const override { return F; }
    void output(std::ostream& stream) const override;

    operator const std::string&() const override { return _value; }
    bool isString() const override { return true; }

private:
    std::string _value;
};

using ShortString = StringField<uint8_t, 's'>;
using LongString = StringField<uint32_t, 'S'>;
using ByteArray = StringField<uint32_t, 'x'>;

extern template class StringField<uint8_t, 's'>;
extern template class StringField<uint32_t, 'S'>;
extern template class StringField<uint32_t, 'x'>;

} // namespace AMQP
