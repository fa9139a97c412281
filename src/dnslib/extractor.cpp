/*
 * Checks a record's type and least length in the base class, then lets each reader copy or expand
 * its data. Addresses are copied into an Ip, and names are expanded against the whole message
 * because they may point back into it.
 */
#include "dnslib/extractor.h"

#include "dnslib/canonicalizer.h"
#include "dnslib/message.h"
#include "dnslib/record.h"

#include <cstring>
#include <stdexcept>

namespace DNS {

Extractor::Extractor(Record const& record, ns_type type, size_t size) : _record(&record)
{
    // The base constructor runs before any derived member or body, so the fixed-size copies in A
    // and AAAA start only after the length check.
    if (record.type() != type) throw std::runtime_error("type mismatch / wrong record type");
    if (record.size() < size) throw std::runtime_error("record too small");
}

uint32_t Extractor::ttl() const { return _record->ttl(); }

// For an A record this appends 0, 0, 0, 4 and then the four address bytes.
bool Extractor::rdata(Canonicalizer& buffer) const
{
    return buffer.add32(_record->size()) && buffer.add(_record->data(), _record->size());
}

A::A(Record const& record) : Extractor(record, ns_t_a, 4)
{
    in_addr address;
    std::memcpy(&address, record.data(), 4);
    _ip = Ip(&address);
}

AAAA::AAAA(Record const& record) : Extractor(record, ns_t_aaaa, 16)
{
    in6_addr address;
    std::memcpy(&address, record.data(), 16);
    _ip = Ip(&address);
}

MX::MX(Message const& message, Record const& record)
    : Extractor(record, ns_t_mx, 2),
      _exchange(message.data(), message.data() + message.size(), record.data() + 2)
{
}

PTR::PTR(Message const& message, Record const& record)
    : Extractor(record, ns_t_ptr, 0), _target(message.data(), message.data() + message.size(), record.data())
{
}

OPT::OPT(Message const&, Record const& record) : Extractor(record, ns_t_opt, 0) {}

// A TTL of 0x01008000 gives 1; the lower 24 bits hold the EDNS version and flags.
int OPT::rcode() const { return static_cast<int>(_record->ttl() >> 24); }

} // namespace DNS
