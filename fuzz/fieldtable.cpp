// AMQP field values from the broker: the first byte picks a field table, a
// single typed field, an array or a message property list (0 to 3, and
// every other value modulo 4), or a content header frame (4), read from the
// rest. Each decodes or fails with ProtocolException; what decodes encodes
// to exactly its announced size and decodes from that encoding to the same
// value again, with nothing left out. A table or array whose byte count lies
// within the input never fails, whatever it holds: what it cannot read is
// left out and it says so. A content header frame never fails either: one
// whose properties cannot be read says why.

#include "fuzz.h"

#include "amqp/array.h"
#include "amqp/buffer.h"
#include "amqp/contentframes.h"
#include "amqp/exception.h"
#include "amqp/field.h"
#include "amqp/inbuffer.h"
#include "amqp/metadata.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"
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

// The byte count at the start of `text`. REQUIRES: at least 4 bytes.
uint64_t count(std::string_view text)
{
    uint64_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(text[i]);
    return value;
}

// Whether the byte count at the start of `text` lies within it.
bool honest(std::string_view text) { return text.size() >= 4 && count(text) <= text.size() - 4; }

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
            FUZZ_CHECK(!copy.incomplete());
            // Exactly its byte count, never the bytes after it.
            FUZZ_CHECK(in.consumed() == 4 + count(text));
        } else {
            FUZZ_CHECK(printed(copy.headers()) == printed(value.headers()));
            FUZZ_CHECK(!copy.headers().incomplete());
        }
    } catch (AMQP::ProtocolException const&) {
        if constexpr (!std::is_same_v<Value, AMQP::MetaData>) FUZZ_CHECK(!honest(text));
    }
}

// A content header frame around `text`: it never fails, and what it reads
// encodes to its announced size.
void contentHeader(std::string_view text)
{
    std::string bytes;
    bytes.push_back(2);
    bytes += std::string("\0\x01", 2);
    uint32_t const size = static_cast<uint32_t>(text.size() + 2);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(size >> shift));
    bytes += std::string("\0\x3C", 2);
    bytes += text;
    bytes.push_back(static_cast<char>(0xCE));
    Fuzz::Range const range(bytes);
    AMQP::ByteBuffer source(range.data(), range.size);
    AMQP::ReceivedFrame received(source, 0);
    FUZZ_CHECK(received.complete());
    received.nextUint16();
    AMQP::BasicHeaderFrame const frame(received);
    FUZZ_CHECK(received.consumed() < received.totalSize());
    if (frame.unreadable() == nullptr) {
        FUZZ_CHECK(encoded(frame.metaData()).size() == frame.metaData().size());
    } else {
        FUZZ_CHECK(frame.metaData().size() == 2);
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
    uint8_t const choice = input.byte();
    std::string_view const text = input.rest();
    if (choice == 4) {
        contentHeader(text);
        return 0;
    }
    switch (choice % 4) {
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
