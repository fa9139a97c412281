// AMQP field values from the broker: the first byte picks a field table, a
// single typed field, an array or a message property list, read from the
// rest. Each decodes or fails with ProtocolException; what decodes encodes
// to exactly its announced size and decodes from that encoding to the same
// value again.

#include "fuzz.h"

#include "amqp/array.h"
#include "amqp/buffer.h"
#include "amqp/exception.h"
#include "amqp/field.h"
#include "amqp/inbuffer.h"
#include "amqp/metadata.h"
#include "amqp/outbuffer.h"
#include "amqp/table.h"

#include <sstream>
#include <string>

namespace {

class Collector : public AMQP::OutBuffer {
public:
    void append(const char* data, size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

template <typename Value>
std::string encoded(Value const& value)
{
    Collector collector;
    value.fill(collector);
    return collector.bytes;
}

template <typename Value>
std::string printed(Value const& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Decodes `Value` from the bytes of `text`; checks that its encoding has
// its announced size and reads back to the same encoding and print.
template <typename Value>
void roundTrip(std::string_view text)
{
    AMQP::ByteBuffer source(text.data(), text.size());
    AMQP::InBuffer in(source);
    try {
        Value const value(in);
        FUZZ_CHECK(in.consumed() <= text.size());
        std::string const bytes = encoded(value);
        FUZZ_CHECK(bytes.size() == value.size());
        AMQP::ByteBuffer second(bytes.data(), bytes.size());
        AMQP::InBuffer secondIn(second);
        Value const copy(secondIn);
        FUZZ_CHECK(secondIn.consumed() == bytes.size());
        FUZZ_CHECK(encoded(copy) == bytes);
        if constexpr (!std::is_same_v<Value, AMQP::MetaData>) {
            FUZZ_CHECK(printed(copy) == printed(value));
        } else {
            FUZZ_CHECK(printed(copy.headers()) == printed(value.headers()));
        }
    } catch (AMQP::ProtocolException const&) {
    }
}

// Every conversion of a field is defined for every value.
void convert(AMQP::Field const& field)
{
    (void)static_cast<int64_t>(field);
    (void)static_cast<uint64_t>(field);
    (void)static_cast<uint8_t>(field);
    (void)static_cast<int16_t>(field);
    (void)static_cast<int32_t>(field);
    (void)static_cast<float>(field);
    (void)static_cast<double>(field);
    (void)static_cast<std::string const&>(field).size();
    (void)printed(field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t const kind = input.byte() % 4;
    std::string_view const text = input.rest();
    switch (kind) {
    case 0: {
        roundTrip<AMQP::Table>(text);
        AMQP::ByteBuffer source(text.data(), text.size());
        AMQP::InBuffer in(source);
        try {
            AMQP::Table const table(in);
            for (auto const& key : table.keys()) convert(table.get(key));
        } catch (AMQP::ProtocolException const&) {
        }
        break;
    }
    case 1: {
        AMQP::ByteBuffer source(text.data(), text.size());
        AMQP::InBuffer in(source);
        try {
            if (auto field = AMQP::Field::decode(in)) {
                FUZZ_CHECK(in.consumed() <= text.size());
                FUZZ_CHECK(encoded(*field).size() == field->size());
                convert(*field);
            }
        } catch (AMQP::ProtocolException const&) {
        }
        break;
    }
    case 2: {
        roundTrip<AMQP::Array>(text);
        AMQP::ByteBuffer source(text.data(), text.size());
        AMQP::InBuffer in(source);
        try {
            AMQP::Array const array(in);
            for (uint32_t n = 0; n < array.count() && n < 256; ++n) convert(array.get(static_cast<uint8_t>(n)));
        } catch (AMQP::ProtocolException const&) {
        }
        break;
    }
    default: roundTrip<AMQP::MetaData>(text); break;
    }
    return 0;
}
