#pragma once

#include "dns/txtrecord.h"

#include <string>

// A DKIM public-key record (RFC 6376 section 3.6.1), read from a TXT record:
// the values of the tags v, k, s, h, p and t, without their surrounding white
// space. Tags are recognised by their full names (letter case matters);
// unknown tags, and the notes tag n, are ignored. A tag named twice (any tag,
// known or not) makes the record invalid (RFC 6376 section 3.2): it is
// refused like a record of another kind. No defaults are applied: an
// empty value means the tag was absent or empty. A v tag other than "DKIM1"
// refuses the record. A plain value: intentionally copyable.

namespace Quillmere::Dns {

class DkimRecord : public TxtRecord {
public:
    // Mismatch (type 16) when the text is not a DKIM key record.
    DkimRecord(ns_msg const* message, int index);
    ~DkimRecord() override = default;

    std::string const& v() const { return _v; } // version
    std::string const& k() const { return _k; } // key type
    std::string const& s() const { return _s; } // service types
    std::string const& h() const { return _h; } // acceptable hash algorithms
    std::string const& p() const { return _p; } // public key, base64
    std::string const& t() const { return _t; } // flags

private:
    explicit DkimRecord(Source const& source);

    std::string _v;
    std::string _k;
    std::string _s;
    std::string _h;
    std::string _p;
    std::string _t;
};

// The DKIM key records among the TXT records of an answer.
class DkimRecords : public Resources<DkimRecord, ns_t_txt> {
public:
    DkimRecords() = default;
    using Resources::Resources;
    ~DkimRecords() override = default;
};

} // namespace Quillmere::Dns
