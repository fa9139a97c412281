#pragma once

#include <arpa/nameser.h>
#include <cstddef>
#include <cstdint>
#include <string>

// The base of the typed records that the lookups hand to their callers: the
// owner name, type, class and TTL of one answer record.
//
// A record is read from a message while the message lives and copies what it
// keeps, so records outlive the response they came from. Plain values:
// intentionally copyable.

namespace Quillmere::Dns {

class Record {
public:
    // Answer record `index` of the message, which must be of `type`. Throws
    // std::runtime_error "failed to parse record" when there is no such
    // record, and Mismatch when it is of another type.
    Record(ns_msg const* message, int index, unsigned short type);
    virtual ~Record() = default;

    std::string const& name() const { return _name; }
    uint16_t type() const { return _type; }
    uint16_t dnsclass() const { return _class; }
    uint32_t ttl() const { return _ttl; }

protected:
    // One answer record while it is being read: only valid during the
    // construction of a record class.
    struct Source {
        Source(ns_msg const* message, int index, unsigned short type);
        ns_rr rr;
        unsigned char const* message;
        unsigned char const* end;
        unsigned char const* data;
        size_t size;
    };

    explicit Record(Source const& source);

    // The domain name at `offset` of the data, which must lie within the
    // data; Mismatch otherwise.
    static std::string readName(Source const& source, size_t offset);

    // The character-strings of the data joined without separator; Mismatch
    // when a length runs past the data.
    static std::string readText(Source const& source);

private:
    std::string _name;
    uint16_t _type;
    uint16_t _class;
    uint32_t _ttl;
};

} // namespace Quillmere::Dns
