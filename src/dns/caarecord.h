#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A certification-authority authorisation record: flags, tag (1 to 15
// characters) and value. A plain value: intentionally copyable.

namespace Quillmere::Dns {

class CaaRecord : public Record {
public:
    // Mismatch when it is not a CAA record or its tag does not fit.
    CaaRecord(ns_msg const* message, int index);
    ~CaaRecord() override = default;

    uint8_t flags() const { return _flags; }
    char const* tag() const { return _tag.c_str(); }
    char const* value() const { return _value.c_str(); }
    size_t length() const { return _value.size(); }

private:
    explicit CaaRecord(Source const& source);

    uint8_t _flags = 0;
    std::string _tag;
    std::string _value;
};

// The CAA records of an answer.
class CaaRecords : public Resources<CaaRecord, ns_t_caa> {
public:
    CaaRecords() = default;
    using Resources::Resources;
    ~CaaRecords() override = default;
};

} // namespace Quillmere::Dns
