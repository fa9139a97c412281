#pragma once

#include "dns/record.h"
#include "dns/resources.h"
#include "dnslib/ip.h"

// An IPv6 address record (an IPv4-mapped address becomes an IPv4 address).
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class AaaaRecord : public Record {
public:
    // Mismatch when it is not an AAAA record or holds fewer than 16 bytes.
    AaaaRecord(ns_msg const* message, int index);
    ~AaaaRecord() override = default;

    DNS::Ip const& ip() const { return _ip; }

private:
    explicit AaaaRecord(Source const& source);

    DNS::Ip _ip;
};

// The AAAA records of an answer.
class AaaaRecords : public Resources<AaaaRecord, ns_t_aaaa> {
public:
    AaaaRecords() = default;
    using Resources::Resources;
    ~AaaaRecords() override = default;
};

} // namespace Quillmere::Dns
