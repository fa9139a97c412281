#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <cstdint>
#include <string>

// A start-of-authority record. A name that cannot be read ends the reading:
// later fields stay empty or 0. A plain value: intentionally copyable.

namespace Quillmere::Dns {

class SoaRecord : public Record {
public:
    // Mismatch only when it is not an SOA record.
    SoaRecord(ns_msg const* message, int index);
    ~SoaRecord() override = default;

    std::string const& nameserver() const { return _nameserver; }
    std::string const& mailbox() const { return _mailbox; }
    uint32_t serial() const { return _serial; }
    uint32_t refresh() const { return _refresh; }
    uint32_t retry() const { return _retry; }
    uint32_t expire() const { return _expire; }
    uint32_t minimum() const { return _minimum; }

private:
    explicit SoaRecord(Source const& source);

    std::string _nameserver;
    std::string _mailbox;
    uint32_t _serial = 0;
    uint32_t _refresh = 0;
    uint32_t _retry = 0;
    uint32_t _expire = 0;
    uint32_t _minimum = 0;
};

// The SOA records of an answer.
class SoaRecords : public Resources<SoaRecord, ns_t_soa> {
public:
    SoaRecords() = default;
    using Resources::Resources;
    ~SoaRecords() override = default;
};

} // namespace Quillmere::Dns
