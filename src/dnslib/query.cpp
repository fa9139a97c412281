/*
 * Encodes a query into a fixed buffer and later checks responses against it. The constructor
 * appends in wire order, header, question, optional NOTIFY record, then OPT, with _size marking
 * the end of what is written. matches compares the identifier first and then looks up the
 * questions of the response through contains, which decodes the names from the buffer again.
 */
#include "dnslib/query.h"

#include "dnslib/compressor.h"
#include "dnslib/constants.h"
#include "dnslib/decompressed.h"
#include "dnslib/idgenerator.h"
#include "dnslib/message.h"
#include "dnslib/record.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace DNS {

namespace {

// Two names in presentation form, equal without regard to case or to a
// trailing dot.
bool samename(char const* a, char const* b)
{
    size_t la = std::strlen(a), lb = std::strlen(b);
    // Leaving the dot out of the length makes "Example." and "example" both 7 characters long.
    if (la > 0 && a[la - 1] == '.') --la;
    if (lb > 0 && b[lb - 1] == '.') --lb;
    return la == lb && strncasecmp(a, b, la) == 0;
}

} // namespace

Query::Query(int opcode, char const* name, int type, Bits const& bits, unsigned char const* data)
{
    if (type < 0 || type > 65535) throw std::runtime_error("invalid type passed to dns query");
    _buffer.fill(0);
    _size = 12;
    // The opcode sits in bits 3 to 6 and RD in bit 0: NOTIFY (4) with RD gives 0x21.
    _buffer[2] = static_cast<unsigned char>(((opcode & 0x0f) << 3) | (bits.RD() ? 0x01 : 0));
    _buffer[3] = static_cast<unsigned char>((bits.AD() ? 0x20 : 0) | (bits.CD() ? 0x10 : 0));
    uint16_t id = randomids.generate();
    _buffer[0] = static_cast<unsigned char>(id >> 8);
    _buffer[1] = static_cast<unsigned char>(id);
    if (opcode != ns_o_query && opcode != ns_o_notify) throw std::runtime_error("invalid dns operation");

    // The compressor gets the start of the message because compression pointers are offsets from
    // there.
    Compressor compressor(_buffer.data());
    int length = compressor.add(name, end(), remaining());
    if (length < 0) throw std::runtime_error("failed domain name compression");
    _size += static_cast<size_t>(length);
    if (!put16(static_cast<uint16_t>(type)) || !put16(ns_c_in)) throw std::runtime_error("failed domain name compression");
    _buffer[5] = 1;

    if (opcode == ns_o_notify && data != nullptr) {
        length = compressor.add(reinterpret_cast<char const*>(data), end(), remaining());
        // Ten bytes follow the name: type 2, class 2, TTL 4, data length 2. Checking them now lets
        // the put calls below ignore their results.
        if (length < 0 || remaining() < static_cast<size_t>(length) + 10) {
            throw std::runtime_error("failed data name compression");
        }
        _size += static_cast<size_t>(length);
        put16(ns_t_null);
        put16(ns_c_in);
        put32(0);
        put16(0);
        increment(10);
    }
    // The result is ignored: a name of 255 encoded bytes brings the message to 271, and it then
    // goes out without an OPT record.
    edns(bits.dnssec());
}

bool Query::put16(uint16_t value)
{
    if (remaining() < 2) return false;
    _buffer[_size++] = static_cast<unsigned char>(value >> 8);
    _buffer[_size++] = static_cast<unsigned char>(value);
    return true;
}

bool Query::put32(uint32_t value)
{
    if (remaining() < 4) return false;
    put16(static_cast<uint16_t>(value >> 16));
    put16(static_cast<uint16_t>(value));
    return true;
}

void Query::increment(size_t offset)
{
    // Reads both bytes as one number so that a carry reaches the high byte: 0x00ff becomes 0x0100.
    uint16_t count = static_cast<uint16_t>(((_buffer[offset] << 8) | _buffer[offset + 1]) + 1);
    _buffer[offset] = static_cast<unsigned char>(count >> 8);
    _buffer[offset + 1] = static_cast<unsigned char>(count);
}

bool Query::edns(bool dnssec)
{
    // The record takes 11 bytes, all checked here so that it is written whole or not at all.
    if (remaining() <= 10) return false;
    _buffer[_size++] = 0; // root owner name
    put16(ns_t_opt);
    put16(static_cast<uint16_t>(EDNSPacketSize));
    _buffer[_size++] = 0; // extended response code
    _buffer[_size++] = 0; // version
    put16(dnssec ? 0x8000 : 0);
    put16(0);
    increment(10);
    return true;
}

bool Query::contains(Question const& question) const
{
    unsigned char const* message = _buffer.data();
    unsigned char const* finish = message + _size;
    size_t position = 12;
    char const* wanted = question.name();
    for (unsigned count = 0; count < questions(); ++count) {
        try {
            Decompressed decompressed(message, finish, message + position);
            position += static_cast<size_t>(decompressed.consumed());
            // Type and class need four bytes after the name.
            if (_size - position <= 3) return false;
            uint16_t type = static_cast<uint16_t>((message[position] << 8) | message[position + 1]);
            uint16_t dnsclass = static_cast<uint16_t>((message[position + 2] << 8) | message[position + 3]);
            position += 4;
            if (type == question.type() && dnsclass == question.dnsclass() && samename(decompressed, wanted)) return true;
        } catch (std::runtime_error const&) {
            // a name we cannot read cannot be stepped over either
            return false;
        }
    }
    return false;
}

bool Query::matches(Response const& response) const
{
    if (response.id() != id()) return false;
    if (response.opcode() == ns_o_update && opcode() == ns_o_update) return true;
    // The loop below would accept a response without questions, as it would have nothing to
    // compare; the equal count rules that out.
    if (response.questions() != questions()) return false;
    for (int i = 0; i < response.questions(); ++i) {
        try {
            if (!contains(Question(response, static_cast<size_t>(i)))) return false;
        } catch (std::runtime_error const&) {
            return false;
        }
    }
    return true;
}

} // namespace DNS
