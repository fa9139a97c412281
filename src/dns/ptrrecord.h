#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <string>

// A pointer record: the host name of a reverse name.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class PtrRecord : public Record {
public:
    // Answer record `index`; Mismatch when it is not a PTR record or its
    // name cannot be read.
    PtrRecord(ns_msg const* message, int index);
    ~PtrRecord() override = default;

    char const* target() const { return _target.c_str(); }

private:
    explicit PtrRecord(Source const& source);

    std::string _target;
};

// The PTR records of an answer.
class PtrRecords : public Resources<PtrRecord, ns_t_ptr> {
public:
    PtrRecords() = default;
    using Resources::Resources;
    ~PtrRecords() override = default;
};

} // namespace Quillmere::Dns
