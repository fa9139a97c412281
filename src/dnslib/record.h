#pragma once

#include <arpa/nameser.h>
#include <cstddef>
#include <cstdint>

// One resource record of a message (a libresolv ns_rr): owner name, type,
// class, TTL and a pointer to the record data inside the message bytes.
//
// A record is a view: it must not outlive the message whose bytes it points
// into. Intentionally copyable (copies view the same bytes).

namespace DNS {

class Message;

class Record {
public:
    // Record `index` of a section. Throws std::runtime_error "failed to parse
    // record" when there is no such record or it does not parse.
    Record(ns_msg const* handle, ns_sect section, int index);
    Record(Message const& message, ns_sect section, int index);
    virtual ~Record() = default;

    // The owner name, "." for the root.
    char const* name() const { return _rr.name[0] == '\0' ? "." : _rr.name; }
    uint16_t type() const { return ns_rr_type(_rr); }
    uint16_t dnsclass() const { return ns_rr_class(_rr); }
    uint32_t ttl() const { return ns_rr_ttl(_rr); }
    // The data length and bytes.
    uint16_t size() const { return ns_rr_rdlen(_rr); }
    unsigned char const* data() const { return ns_rr_rdata(_rr); }

    // The underlying libresolv record.
    ns_rr const& rr() const { return _rr; }

private:
    ns_rr _rr;
};

// A record of the question section.
class Question : public Record {
public:
    Question(Message const& message, size_t index);
};

// A record of the answer section.
class Answer : public Record {
public:
    Answer(Message const& message, size_t index);
};

// A record of the additional section.
class Additional : public Record {
public:
    Additional(Message const& message, size_t index);
};

} // namespace DNS
