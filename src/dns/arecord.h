#pragma once

#include "dns/record.h"
#include "dns/resources.h"
#include "dnslib/ip.h"

// An IPv4 address record. A plain value: intentionally copyable.

namespace Quillmere::Dns {

class ARecord : public Record {
public:
    // Mismatch when it is not an A record or holds fewer than 4 bytes.
    ARecord(ns_msg const* message, int index);
    ~ARecord() override = default;

    DNS::Ip const& ip() const { return _ip; }

private:
    explicit ARecord(Source const& source);

    DNS::Ip _ip;
};

// The A records of an answer.
class ARecords : public Resources<ARecord, ns_t_a> {
public:
    ARecords() = default;
    using Resources::Resources;
    ~ARecords() override = default;
};

} // namespace Quillmere::Dns
