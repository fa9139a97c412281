/*
 * Builds a list of addresses and their TTLs in two parallel vectors. The overloads that take
 * record lists or a raw response all end in append(address, ttl), which pushes to both vectors, so
 * one index serves both. The constructor tries the name as a literal first, then looks up A and
 * then AAAA records as the version asks.
 */
#include "dns/ipaddresses.h"

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/exception.h"
#include "dnslib/message.h"
#include "dnslib/record.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace Quillmere::Dns {

IpAddresses::IpAddresses(Context& context, char const* name, int version)
{
    if (std::optional<DNS::Ip> const literal = DNS::Ip::parse(name)) {
        append(*literal, 0);
        return;
    }
    // not an address literal: look it up
    if (version != 6) {
        try {
            append(ARecords(context, name));
        } catch (Exception const& error) {
            // With version 0 only a nodata error is swallowed here; any other Exception ends the
            // lookup before AAAA is asked.
            if (version == 4 || error.type() != Error::nodata) throw;
        }
        if (version == 4) return;
    }
    try {
        append(AaaaRecords(context, name));
    } catch (Exception const& error) {
        // Missing AAAA records are forgiven only if the A step found addresses; with version 6
        // that step was skipped, so nodata propagates.
        if (error.type() != Error::nodata || _addresses.empty()) throw;
    }
}

void IpAddresses::append(DNS::Ip const& address, unsigned ttl)
{
    _addresses.emplace_back(address);
    _ttls.push_back(ttl);
}

void IpAddresses::append(ARecords const& records)
{
    for (auto const& record : records) append(record.ip(), record.ttl());
}

void IpAddresses::append(AaaaRecords const& records)
{
    for (auto const& record : records) append(record.ip(), record.ttl());
}

void IpAddresses::append(DNS::Response const& response)
{
    int count = response.records(ns_s_an);
    for (int index = 0; index < count; ++index) {
        try {
            DNS::Record record(response, ns_s_an, index);
            if (record.type() == ns_t_a) {
                // Guards the fixed-size copy below; addresses appended before this record stay in
                // the list.
                if (record.size() < 4) return;
                in_addr address;
                std::memcpy(&address, record.data(), 4);
                append(DNS::Ip(&address), record.ttl());
            } else if (record.type() == ns_t_aaaa) {
                if (record.size() < 16) return;
                in6_addr address;
                std::memcpy(&address, record.data(), 16);
                append(DNS::Ip(&address), record.ttl());
            }
        } catch (std::runtime_error const&) {
            return;
        }
    }
}

uint32_t IpAddresses::ttl() const
{
    // min_element would return end() for an empty vector, which must not be dereferenced.
    if (_ttls.empty()) return 0;
    return *std::min_element(_ttls.begin(), _ttls.end());
}

} // namespace Quillmere::Dns
