#pragma once

#include "dns/txtrecord.h"

#include <cstdint>
#include <string>

// A DMARC policy record (RFC 7489), read from a TXT record. It must begin
// with the version tag v=DMARC1 and hold a valid p tag, or else a rua tag
// with at least one syntactically valid report URI, and then reads as
// p=none (RFC 7489 section 6.6.3); white space anywhere in the text is
// ignored. Fields not given keep their defaults:
// adkim and aspf 1 (relaxed; 0 strict), fo 0 (0, 1, d, s give 0 to 3),
// p and sp 1 none, 2 quarantine, 3 reject (sp 0 when not given), pct 100,
// rf 0 (afrf), ri 86400, rua and ruf empty.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class DmarcRecord : public TxtRecord {
public:
    // Mismatch (type 16) when the text is not a DMARC policy record.
    DmarcRecord(ns_msg const* message, int index);
    ~DmarcRecord() override = default;

    int32_t adkim() const { return _adkim; }
    int32_t aspf() const { return _aspf; }
    int32_t fo() const { return _fo; }
    int32_t p() const { return _p; }
    int32_t pct() const { return _pct; }
    int32_t rf() const { return _rf; }
    int32_t ri() const { return _ri; }
    std::string const& rua() const { return _rua; }
    std::string const& ruf() const { return _ruf; }
    int32_t sp() const { return _sp; }

private:
    explicit DmarcRecord(Source const& source);

    int32_t _adkim = 1;
    int32_t _aspf = 1;
    int32_t _fo = 0;
    int32_t _p = 0;
    int32_t _pct = 100;
    int32_t _rf = 0;
    int32_t _ri = 86400;
    std::string _rua;
    std::string _ruf;
    int32_t _sp = 0;
};

// The DMARC policy records among the TXT records of an answer.
class DmarcRecords : public Resources<DmarcRecord, ns_t_txt> {
public:
    DmarcRecords() = default;
    using Resources::Resources;
    ~DmarcRecords() override = default;
};

} // namespace Quillmere::Dns
