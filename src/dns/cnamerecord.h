#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <string>

// A canonical-name record: the name the owner is an alias of.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class CnameRecord : public Record {
public:
    // Answer record `index`; Mismatch when it is not a CNAME record or its
    // name cannot be read.
    CnameRecord(ns_msg const* message, int index);
    ~CnameRecord() override = default;

    char const* cname() const { return _cname.c_str(); }

private:
    explicit CnameRecord(Source const& source);

    std::string _cname;
};

// The CNAME records of an answer.
class CnameRecords : public Resources<CnameRecord, ns_t_cname> {
public:
    CnameRecords() = default;
    using Resources::Resources;
    ~CnameRecords() override = default;
};

} // namespace Quillmere::Dns
