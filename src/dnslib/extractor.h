#pragma once

#include "dnslib/constants.h"
#include "dnslib/decompressed.h"
#include "dnslib/ip.h"

#include <arpa/nameser.h>
#include <cstddef>
#include <cstdint>

// Typed readers of one record's data: A, AAAA, MX, PTR and OPT.
//
// A reader keeps a pointer to the record it reads: the record (and the
// message behind it) must outlive the reader. Construction checks the type
// and the least data length; readers never repair data.

namespace DNS {

class Canonicalizer;
class Message;
class Record;

class Extractor {
public:
    // Throws std::runtime_error "type mismatch / wrong record type" when the
    // record is of another type, and "record too small" when its data is
    // shorter than `size`.
    Extractor(Record const& record, ns_type type, size_t size);
    virtual ~Extractor() = default;

    uint32_t ttl() const;

    // Appends the data length (32 bits, big-endian) and the data bytes;
    // false when the buffer cannot grow.
    virtual bool rdata(Canonicalizer& buffer) const;

protected:
    Record const* _record;
};

// An IPv4 address record.
class A : public Extractor {
public:
    explicit A(Record const& record);
    Ip const& ip() const { return _ip; }

private:
    Ip _ip;
};

// An IPv6 address record (IPv4-mapped addresses become version 4).
class AAAA : public Extractor {
public:
    explicit AAAA(Record const& record);
    Ip const& ip() const { return _ip; }

private:
    Ip _ip;
};

// A mail exchanger record: the exchange name after the 2-byte preference.
class MX : public Extractor {
public:
    MX(Message const& message, Record const& record);
    char const* exchange() const { return _exchange; }

private:
    Decompressed _exchange;
};

// A pointer record: the target name.
class PTR : public Extractor {
public:
    PTR(Message const& message, Record const& record);
    char const* target() const { return _target; }

private:
    Decompressed _target;
};

// The EDNS0 pseudo record.
class OPT : public Extractor {
public:
    OPT(Message const& message, Record const& record);

    // The upper 8 bits of the extended response code (top byte of the TTL).
    int rcode() const;
};

} // namespace DNS
