#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <string>

// A mail-exchanger record: preference and exchange host name.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class MxRecord : public Record {
public:
    // Mismatch when it is not an MX record or its data cannot be read.
    MxRecord(ns_msg const* message, int index);
    ~MxRecord() override = default;

    unsigned int preference() const { return _preference; }
    char const* exchange() const { return _exchange.c_str(); }

private:
    explicit MxRecord(Source const& source);

    unsigned int _preference = 0;
    std::string _exchange;
};

// The MX records of an answer.
class MxRecords : public Resources<MxRecord, ns_t_mx> {
public:
    MxRecords() = default;
    using Resources::Resources;
    ~MxRecords() override = default;

    // Orders the records by ascending preference (equal preferences in no
    // defined order).
    void sort();
};

} // namespace Quillmere::Dns
