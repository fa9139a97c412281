#pragma once

#include "dnslib/compressor.h"

#include <cstddef>
#include <cstdint>

// A response message made up by the resolver itself (answers from the hosts
// table, and the empty answer that replaces a server's "name does not exist"
// for a name the hosts table knows).
//
// The message lives in a 4096-byte buffer inside the object; answers that
// would not fit are not written. Not copyable (the compressor points into
// the buffer).

namespace DNS {

class Ip;
class Question;
class Request;

class FakeResponse {
public:
    // The header (QR, RA and AD set, RD copied, code 0) and the echoed
    // question. Throws std::runtime_error "failed domain name compression"
    // when the question name does not encode.
    FakeResponse(Request const& request, Question const& question);
    FakeResponse(FakeResponse const&) = delete;
    FakeResponse& operator=(FakeResponse const&) = delete;
    virtual ~FakeResponse() = default;

    // Adds a PTR answer; false (nothing added) when it does not fit.
    bool append(char const* name, char const* target);

    // Adds an A or AAAA answer by the address's version; false (nothing
    // added) when it does not fit or the address has no version.
    bool append(char const* name, Ip const& ip);

    unsigned char const* data() const { return _data; }
    size_t size() const { return _size; }
    uint16_t answers() const { return static_cast<uint16_t>((_data[6] << 8) | _data[7]); }

private:
    bool put16(uint16_t value);
    bool put32(uint32_t value);
    // Starts an answer: owner name, type, class 1, TTL 0. False when it does
    // not fit.
    bool begin(char const* name, uint16_t type);
    // Undoes a partly written answer.
    void undo(size_t size);

    unsigned char _data[4096] = {};
    size_t _size;
    Compressor _compressor;
};

} // namespace DNS
