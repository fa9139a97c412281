#pragma once

#include "dns/mxipaddress.h"
#include "dns/mxrecord.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The addresses of a mail domain's exchangers, in the order a sender tries
// them: ascending MX preference (RFC 5321 section 5.1), each address listed
// once. It holds the domain name as given, the domain's MX records (sorted,
// empty for an implicit MX) and the addresses.
//
// Which exchangers are asked (exchangers()): the distinct exchanger names in
// preference order, at most `limit` of them, never a null MX (RFC 7505, the
// exchanger "."). A domain whose every MX record is a null MX accepts no mail
// (nomail()). Only a domain without MX records falls back to its own
// addresses (an implicit MX of preference 0); a domain with MX records whose
// exchangers have no addresses is a failure.
//
// Built by MxIpsJob (asynchronously) or by the blocking constructor. The
// host-name texts of the addresses live in storage that does not move with
// the list, so they stay valid across moves; a copy points its addresses at
// its own texts. A moved-from list is empty. A plain value: intentionally
// copyable and movable; one thread at a time.

namespace DNS {
class Ip;
class Response;
}

namespace Quillmere::Dns {

class Context;

class MxIpAddresses {
public:
    using const_iterator = std::vector<MxIpAddress>::const_iterator;

    // At most this many distinct exchangers of a domain are looked up.
    static constexpr size_t limit = 10;

    // The text of the failure of a domain that accepts no mail.
    static constexpr char const* nomailText = "domain accepts no mail (null MX)";

    // An empty list for the domain (null is taken as the empty name).
    explicit MxIpAddresses(char const* name = nullptr);

    // A blocking lookup with the system's resolver configuration: the MX
    // records, then each exchanger's addresses (version 4: A only, 6: AAAA
    // only, else both). Without MX records the domain's own IPv4 addresses
    // are taken (preference 0, host name the domain); with version 6 that is
    // a failure. Throws TimeoutException or RcodeException of the MX query
    // (a domain that does not exist is never replaced by an implicit MX),
    // the errors of the implicit MX's address lookup, Exception nomailText
    // (kind nodata) for a null MX, and when no exchanger gave an address an
    // Exception of kind unresponsive "Unable to respond" when one answered
    // SERVFAIL, else of kind timeout "Request timeout" when one timed out,
    // else of kind nodata "No records of this type".
    MxIpAddresses(Context& context, char const* domain, int version);

    MxIpAddresses(MxIpAddresses const& that);
    MxIpAddresses(MxIpAddresses&& that) noexcept = default;
    MxIpAddresses& operator=(MxIpAddresses const& that);
    MxIpAddresses& operator=(MxIpAddresses&& that) noexcept = default;
    virtual ~MxIpAddresses() = default;

    // Takes the domain's MX records (sorted by the caller) and clears the
    // addresses.
    void records(MxRecords&& records);

    // The MX record whose exchanger is the same DNS name (letter case and a
    // trailing dot do not count), first in list order; null when none.
    MxRecord const* record(char const* hostname) const;

    // The records whose exchangers to look up, in order (see above).
    std::vector<MxRecord const*> exchangers() const;

    // Whether the domain has MX records and all of them are null MX.
    bool nomail() const;

    // Adds an address. An address already listed with a lower preference
    // stays as it is; otherwise the listed one takes the new host name,
    // preference and TTL (of equal preferences the later wins).
    // REQUIRES: hostname is null or points into this list's texts.
    void append(char const* hostname, int32_t preference, DNS::Ip const& ip, uint32_t ttl);

    // Adds an address for an MX record of this list; without a record, for
    // the implicit MX when the list has no records, else for no record
    // (preference 0, host name null).
    void append(MxRecord const* record, DNS::Ip const& ip, uint32_t ttl);

    // Adds the A and AAAA answers of an address response, for the record
    // that names the response's question. Other answer records are passed
    // over; an unreadable or too short address record ends the reading, and
    // what was added before it stays. Never throws.
    void append(DNS::Response const& response) noexcept;

    // Orders the addresses by ascending preference (equal preferences keep
    // their order) and returns the list.
    MxIpAddresses& sort();

    std::string const& name() const;
    MxRecords const& records() const;

    size_t size() const { return _addresses.size(); }
    bool empty() const { return _addresses.empty(); }
    MxIpAddress const& operator[](size_t index) const { return _addresses[index]; }
    const_iterator begin() const { return _addresses.begin(); }
    const_iterator end() const { return _addresses.end(); }
    std::vector<MxIpAddress> const& addresses() const { return _addresses; }

private:
    // What the host names point into; on the heap so that it stays put.
    struct Texts {
        std::string name;
        MxRecords records;
    };

    std::unique_ptr<Texts> _texts;
    std::vector<MxIpAddress> _addresses;
};

} // namespace Quillmere::Dns
