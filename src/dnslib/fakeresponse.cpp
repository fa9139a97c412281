/*
 * Writes a DNS response into a fixed buffer: header and question in the constructor, then one
 * answer for each append. _size marks the end of what is written, and the compressor remembers
 * names before it so that later ones can point back. An append that does not fit is undone,
 * leaving the earlier answers intact.
 */
#include "dnslib/fakeresponse.h"

#include "dnslib/ip.h"
#include "dnslib/record.h"
#include "dnslib/request.h"

#include <cstring>
#include <stdexcept>

namespace DNS {

FakeResponse::FakeResponse(Request const& request, Question const& question) : _size(12), _compressor(_data)
{
    uint16_t id = request.id();
    _data[0] = static_cast<unsigned char>(id >> 8);
    _data[1] = static_cast<unsigned char>(id);
    // 0x80 marks a response, and the lowest bit echoes the recursion desired flag of the request.
    _data[2] = static_cast<unsigned char>(0x80 | (request.recursiondesired() ? 0x01 : 0));
    // Sets recursion available (0x80) and authentic data (0x20), with response code 0.
    _data[3] = 0x80 | 0x20;
    _data[5] = 1;
    int length = _compressor.add(question.name(), _data + _size, sizeof _data - _size);
    if (length < 0) throw std::runtime_error("failed domain name compression");
    _size += static_cast<size_t>(length);
    put16(question.type());
    put16(ns_c_in);
}

bool FakeResponse::put16(uint16_t value)
{
    if (sizeof _data - _size < 2) return false;
    _data[_size++] = static_cast<unsigned char>(value >> 8);
    _data[_size++] = static_cast<unsigned char>(value);
    return true;
}

bool FakeResponse::put32(uint32_t value)
{
    // Checking all four bytes first keeps a half-written number out of the buffer.
    if (sizeof _data - _size < 4) return false;
    put16(static_cast<uint16_t>(value >> 16));
    put16(static_cast<uint16_t>(value));
    return true;
}

void FakeResponse::undo(size_t size)
{
    _size = size;
    // Without this a later name could be compressed into a pointer to bytes that are erased here.
    _compressor.rollback(_data + size);
    std::memset(_data + size, 0, sizeof _data - size);
}

// Writes the record up to its TTL, which is 0. A failure can leave part of it behind, so callers
// must undo to their own start.
bool FakeResponse::begin(char const* name, uint16_t type)
{
    int length = _compressor.add(name, _data + _size, sizeof _data - _size);
    if (length < 0) return false;
    _size += static_cast<size_t>(length);
    return put16(type) && put16(ns_c_in) && put32(0);
}

bool FakeResponse::append(char const* name, char const* target)
{
    size_t start = _size;
    if (!begin(name, ns_t_ptr) || sizeof _data - _size < 2) {
        undo(start);
        return false;
    }
    // The length of a compressed name is known only after it is written, so two bytes are reserved
    // here and filled in afterwards.
    size_t lengthAt = _size;
    _size += 2;
    int length = _compressor.add(target, _data + _size, sizeof _data - _size);
    if (length < 0) {
        undo(start);
        return false;
    }
    _size += static_cast<size_t>(length);
    _data[lengthAt] = static_cast<unsigned char>(length >> 8);
    _data[lengthAt + 1] = static_cast<unsigned char>(length);
    // The answer count is raised last, so a failed append never counts. Going from 1 to 2 answers
    // stores 0 and 2, high byte first.
    uint16_t count = static_cast<uint16_t>(answers() + 1);
    _data[6] = static_cast<unsigned char>(count >> 8);
    _data[7] = static_cast<unsigned char>(count);
    return true;
}

bool FakeResponse::append(char const* name, Ip const& ip)
{
    if (ip.version() != 4 && ip.version() != 6) return false;
    size_t start = _size;
    uint16_t type = ip.version() == 4 ? ns_t_a : ns_t_aaaa;
    // An IPv6 address needs 18 free bytes here: 2 for the length and 16 for the data.
    if (!begin(name, type) || sizeof _data - _size < 2 + ip.size()) {
        undo(start);
        return false;
    }
    put16(static_cast<uint16_t>(ip.size()));
    std::memcpy(_data + _size, ip.data(), ip.size());
    _size += ip.size();
    uint16_t count = static_cast<uint16_t>(answers() + 1);
    _data[6] = static_cast<unsigned char>(count >> 8);
    _data[7] = static_cast<unsigned char>(count);
    return true;
}

} // namespace DNS
