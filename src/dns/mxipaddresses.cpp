/*
 * Builds a mail domain's address list, either by blocking lookups in one constructor or piecewise
 * through records() and append(). The MX records go in first, since append() takes its host-name
 * pointers from them and exchangers() picks from them whom to ask. append() keeps one entry for an
 * address, under its lowest preference, and sort() then puts the entries in the order of use. The
 * addresses point into the heap-held texts, so replacing the records drops the addresses and
 * copying the list redirects the pointers.
 */
#include "dns/mxipaddresses.h"

#include "dns/exception.h"
#include "dns/ipaddresses.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/ip.h"
#include "dnslib/message.h"
#include "dnslib/record.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace Quillmere::Dns {

namespace {

// The root name, which a null MX names as its exchanger.
bool root(char const* name) { return name[0] == '\0' || std::strcmp(name, ".") == 0; }

// A name's length without one trailing dot that is not escaped.
size_t significant(char const* name)
{
    size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] != '.') return length;
    size_t backslashes = 0;
    while (backslashes + 1 < length && name[length - 2 - backslashes] == '\\') ++backslashes;
    // An even count means the backslashes escape each other and the dot ends the name: a\\. loses
    // its dot (4 characters give 3), while a\. keeps it, the dot being part of the label.
    return backslashes % 2 == 0 ? length - 1 : length;
}

// Whether two names in presentation form are the same DNS name: letter case
// and a trailing dot do not count.
bool same(char const* a, char const* b)
{
    size_t length = significant(a);
    // Equal lengths are required first, so a name that merely begins with the other does not
    // match; mail.example. and MAIL.example both count 12.
    return length == significant(b) && strncasecmp(a, b, length) == 0;
}

} // namespace

MxIpAddresses::MxIpAddresses(char const* name) : _texts(std::make_unique<Texts>())
{
    if (name != nullptr) _texts->name = name;
}

MxIpAddresses::MxIpAddresses(Context& context, char const* domain, int version) : MxIpAddresses(domain)
{
    if (domain == nullptr) throw Exception("invalid domain name", Error::unknown);
    std::optional<MxRecords> found;
    try {
        found.emplace(context, domain);
    } catch (RcodeException const&) {
        // Passed on whatever its kind, so that a response code cannot reach the nodata test below
        // and turn into an implicit MX.
        throw;
    } catch (TimeoutException const&) {
        throw;
    } catch (Exception const& error) {
        if (error.type() != Error::nodata) throw;
    }
    if (!found) {
        // No MX records: the domain itself is the implicit MX (RFC 5321
        // section 5.1), reached over IPv4.
        if (version == 6) throw Exception(Error::nodata);
        IpAddresses addresses(context, domain, 4);
        // The list has no records yet, so a null record makes append() use the domain name and
        // preference 0.
        for (size_t index = 0; index < addresses.size(); ++index) append(nullptr, addresses[index], addresses.ttl(index));
        sort();
        return;
    }
    // Sorted before exchangers() runs, because its cut at the limit goes by list order and must
    // drop the highest preference numbers.
    found->sort();
    records(std::move(*found));
    // Tested before the loop: without it, no exchanger would be asked and the failure would carry
    // the general nodata text.
    if (nomail()) throw Exception(nomailText, Error::nodata);
    size_t servfails = 0;
    size_t timeouts = 0;
    for (MxRecord const* record : exchangers()) {
        try {
            IpAddresses addresses(context, record->exchange(), version);
            for (size_t index = 0; index < addresses.size(); ++index) append(record, addresses[index], addresses.ttl(index));
        } catch (Exception const& error) {
            // One exchanger's failure only shapes the final error.
            if (error.type() == Error::unresponsive) ++servfails;
            else if (error.type() == Error::timeout) ++timeouts;
        }
    }
    if (_addresses.empty()) {
        if (servfails != 0) throw Exception(Error::unresponsive);
        if (timeouts != 0) throw Exception(Error::timeout);
        throw Exception(Error::nodata);
    }
    sort();
}

MxIpAddresses::MxIpAddresses(MxIpAddresses const& that) : _texts(std::make_unique<Texts>()), _addresses(that._addresses)
{
    if (that._texts == nullptr) return;
    *_texts = *that._texts;
    // Point the copied addresses at this list's own texts.
    auto const& from = that._texts->records.records();
    auto const& to = _texts->records.records();
    for (MxIpAddress& address : _addresses) {
        char const* hostname = address._hostname;
        if (hostname == nullptr) continue;
        if (hostname == that._texts->name.c_str()) {
            address._hostname = _texts->name.c_str();
            continue;
        }
        for (size_t index = 0; index < from.size(); ++index) {
            // Pointers are compared, not text, so records with the same exchanger name stay
            // distinct; the copied records keep their order, so the index fits both lists.
            if (hostname == from[index].exchange()) {
                address._hostname = to[index].exchange();
                break;
            }
        }
    }
}

MxIpAddresses& MxIpAddresses::operator=(MxIpAddresses const& that)
{
    // The copy is complete before the move assignment starts, so a failed copy leaves this list as
    // it was.
    if (this != &that) *this = MxIpAddresses(that);
    return *this;
}

void MxIpAddresses::records(MxRecords&& records)
{
    if (_texts == nullptr) _texts = std::make_unique<Texts>();
    // The old addresses may point into the records that the next line replaces.
    _addresses.clear();
    _texts->records = std::move(records);
}

MxRecord const* MxIpAddresses::record(char const* hostname) const
{
    if (hostname == nullptr || _texts == nullptr) return nullptr;
    for (MxRecord const& record : _texts->records) {
        if (same(record.exchange(), hostname)) return &record;
    }
    return nullptr;
}

std::vector<MxRecord const*> MxIpAddresses::exchangers() const
{
    std::vector<MxRecord const*> result;
    if (_texts == nullptr) return result;
    for (MxRecord const& record : _texts->records) {
        if (result.size() == limit) break;
        if (root(record.exchange())) continue;
        // Quadratic but bounded, as result holds at most ten. Preferences 10 a.example, 20
        // A.example. and 30 b.example give the records of 10 and 30.
        bool seen = std::any_of(result.begin(), result.end(), [&](MxRecord const* earlier) { return same(earlier->exchange(), record.exchange()); });
        if (!seen) result.push_back(&record);
    }
    return result;
}

bool MxIpAddresses::nomail() const
{
    // all_of is true for an empty range, so a domain without records must be turned away first.
    if (_texts == nullptr || _texts->records.empty()) return false;
    return std::all_of(_texts->records.begin(), _texts->records.end(), [](MxRecord const& record) { return root(record.exchange()); });
}

void MxIpAddresses::append(char const* hostname, int32_t preference, DNS::Ip const& ip, uint32_t ttl)
{
    auto found = std::find_if(_addresses.begin(), _addresses.end(), [&](MxIpAddress const& address) { return address == ip; });
    if (found == _addresses.end()) {
        _addresses.emplace_back(ip, hostname, preference, ttl);
        return;
    }
    // With an address listed at 10, an offer at 20 is dropped, while one at 10 or 5 takes the
    // entry over in place.
    if (found->_preference < preference) return;
    static_cast<DNS::Ip&>(*found) = ip;
    found->_hostname = hostname;
    found->_preference = preference;
    found->_ttl = ttl;
}

void MxIpAddresses::append(MxRecord const* record, DNS::Ip const& ip, uint32_t ttl)
{
    if (record != nullptr) append(record->exchange(), static_cast<int32_t>(record->preference()), ip, ttl);
    else if (records().empty()) append(name().c_str(), 0, ip, ttl);
    else append(nullptr, 0, ip, ttl);
}

void MxIpAddresses::append(DNS::Response const& response) noexcept
{
    try {
        DNS::Question question(response, 0);
        // The question's name is used, not the answer's, because an address reached through a
        // CNAME is listed under another name. A null owner falls to the implicit MX or to no
        // record.
        MxRecord const* owner = record(question.name());
        int count = response.records(ns_s_an);
        for (int index = 0; index < count; ++index) {
            DNS::Record answer(response, ns_s_an, index);
            if (answer.type() == ns_t_a) {
                if (answer.size() < 4) return;
                in_addr address;
                std::memcpy(&address, answer.data(), 4);
                append(owner, DNS::Ip(&address), answer.ttl());
            } else if (answer.type() == ns_t_aaaa) {
                if (answer.size() < 16) return;
                in6_addr address;
                std::memcpy(&address, answer.data(), 16);
                append(owner, DNS::Ip(&address), answer.ttl());
            }
        }
    } catch (...) {
        // an unreadable record (or no memory left) ends the reading
    }
}

MxIpAddresses& MxIpAddresses::sort()
{
    std::stable_sort(_addresses.begin(), _addresses.end(),
                     [](MxIpAddress const& a, MxIpAddress const& b) { return a.preference() < b.preference(); });
    return *this;
}

std::string const& MxIpAddresses::name() const
{
    // A moved-from list has no texts, and the returned reference needs an object that outlives the
    // call.
    static std::string const empty;
    return _texts != nullptr ? _texts->name : empty;
}

MxRecords const& MxIpAddresses::records() const
{
    static MxRecords const empty;
    return _texts != nullptr ? _texts->records : empty;
}

} // namespace Quillmere::Dns
