#pragma once

#include "dns/txtrecord.h"

#include <cstddef>

// A TXT record that is an SPF policy: its text starts with exactly "v=spf1",
// followed by the end or a space. rules() is the policy after the version
// and the white space after it. A plain value: intentionally copyable.

namespace Quillmere::Dns {

class SpfRecord : public TxtRecord {
public:
    // Mismatch (type 16) for a TXT record that is not an SPF policy.
    SpfRecord(ns_msg const* message, int index);
    ~SpfRecord() override = default;

    char const* rules() const { return _text.c_str() + _offset; }
    size_t size() const { return _text.size() - _offset; }

private:
    explicit SpfRecord(Source const& source);

    size_t _offset = 6;
};

// The SPF policies among the TXT records of an answer.
class SpfRecords : public Resources<SpfRecord, ns_t_txt> {
public:
    SpfRecords() = default;
    using Resources::Resources;
    ~SpfRecords() override = default;
};

} // namespace Quillmere::Dns
