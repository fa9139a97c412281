#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <string>

// A name-server record: the name server's host name.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class NsRecord : public Record {
public:
    // Answer record `index`; Mismatch when it is not a NS record or its
    // name cannot be read.
    NsRecord(ns_msg const* message, int index);
    ~NsRecord() override = default;

    char const* nameserver() const { return _nameserver.c_str(); }

private:
    explicit NsRecord(Source const& source);

    std::string _nameserver;
};

// The NS records of an answer.
class NsRecords : public Resources<NsRecord, ns_t_ns> {
public:
    NsRecords() = default;
    using Resources::Resources;
    ~NsRecords() override = default;
};

} // namespace Quillmere::Dns
