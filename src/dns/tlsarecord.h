#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <cstdint>
#include <string>

// A TLSA record (DANE): certificate usage, selector, matching type and the
// certificate association data (raw bytes). A plain value: intentionally
// copyable.

namespace Quillmere::Dns {

class TlsaRecord : public Record {
public:
    // Mismatch when it is not a TLSA record or holds fewer than 3 bytes.
    TlsaRecord(ns_msg const* message, int index);
    ~TlsaRecord() override = default;

    uint8_t usage() const { return _usage; }
    uint8_t selector() const { return _selector; }
    uint8_t matchingType() const { return _matching; }
    std::string const& data() const { return _data; }

private:
    explicit TlsaRecord(Source const& source);

    uint8_t _usage = 0;
    uint8_t _selector = 0;
    uint8_t _matching = 0;
    std::string _data;
};

// The TLSA records of an answer.
class TlsaRecords : public Resources<TlsaRecord, ns_t_tlsa> {
public:
    TlsaRecords() = default;
    using Resources::Resources;
    ~TlsaRecords() override = default;
};

} // namespace Quillmere::Dns
