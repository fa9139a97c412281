#pragma once

#include "dnslib/bits.h"

#include <array>
#include <cstddef>
#include <cstdint>

// One outgoing DNS message: header, one question and an EDNS0 OPT record
// (plus, for a NOTIFY, one data record), in a fixed 272-byte buffer.
//
// The identifier is random (DNS::randomids). A query also decides whether a
// received response belongs to it (matches). A plain value: intentionally
// copyable.

namespace DNS {

class Question;
class Response;

class Query {
public:
    static constexpr size_t capacity = 272;

    // Builds the message. Throws std::runtime_error "invalid type passed to
    // dns query" (type outside 0..65535), "invalid dns operation" (opcode
    // other than 0 QUERY and 4 NOTIFY), "failed domain name compression" (a
    // name that does not encode into the space) and "failed data name
    // compression" (a NOTIFY data name that does not fit).
    Query(int opcode, char const* name, int type, Bits const& bits, unsigned char const* data = nullptr);
    Query(Query const&) = default;
    Query& operator=(Query const&) = default;
    virtual ~Query() = default;

    unsigned char const* data() const { return _buffer.data(); }
    size_t size() const { return _size; }
    uint16_t id() const { return static_cast<uint16_t>((_buffer[0] << 8) | _buffer[1]); }
    int opcode() const { return (_buffer[2] >> 3) & 0x0f; }
    uint16_t questions() const { return static_cast<uint16_t>((_buffer[4] << 8) | _buffer[5]); }

    // The first unused byte and the number of unused bytes.
    unsigned char* end() { return _buffer.data() + _size; }
    size_t remaining() const { return capacity - _size; }

    // Append big-endian numbers; false (nothing written) when they do not fit.
    bool put16(uint16_t value);
    bool put32(uint32_t value);

    // Appends the OPT record; false (nothing written) when 10 bytes or fewer
    // remain.
    bool edns(bool dnssec);

    // Whether the query asks this question (same type, class and name).
    bool contains(Question const& question) const;

    // Whether a response answers this query: same identifier, and the same
    // questions.
    bool matches(Response const& response) const;

private:
    void increment(size_t offset);

    std::array<unsigned char, capacity> _buffer;
    size_t _size;
};

} // namespace DNS
