#pragma once

#include "dns/record.h"
#include "dns/resources.h"

#include <cstddef>
#include <string>

// A text record: all its character-strings joined without separator.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class TxtRecord : public Record {
public:
    // Mismatch when it is not a TXT record or a character-string runs past
    // the data.
    TxtRecord(ns_msg const* message, int index);
    ~TxtRecord() override = default;

    char const* text() const { return _text.c_str(); }
    size_t length() const { return _text.size(); }

protected:
    explicit TxtRecord(Source const& source);

    std::string _text;
};

// The TXT records of an answer.
class TxtRecords : public Resources<TxtRecord, ns_t_txt> {
public:
    TxtRecords() = default;
    using Resources::Resources;
    ~TxtRecords() override = default;
};

} // namespace Quillmere::Dns
