// The download allow and deny lists (download-whitelist and
// download-blacklist). A text parses or fails with std::runtime_error. A
// list that parses is written back entry by entry (IPv6 in brackets when a
// port follows) and reads back to the same entries; every entry's own
// address lies in its range, so the list contains it at the entry's port;
// and the text cut at its separators gives, piece by piece, the entries of
// the whole.

#include "fuzz.h"

#include "browse/ipaddresses.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

using Quillmere::Browse::IpAddresses;

namespace {

std::string text(IpAddresses::Entry const& entry)
{
    std::ostringstream out;
    bool const six = entry.range.ip().version() == 6;
    if (six) out << '[';
    out << entry.range.ip() << '/' << static_cast<unsigned>(entry.range.mask().bits());
    if (six) out << ']';
    if (entry.port != 0) out << ':' << entry.port;
    return out.str();
}

bool same(IpAddresses::Entry const& a, IpAddresses::Entry const& b)
{
    return a.range.ip() == b.range.ip() && a.range.mask().version() == b.range.mask().version() &&
           a.range.mask().bits() == b.range.mask().bits() && a.port == b.port;
}

void check(IpAddresses const& list)
{
    std::string written;
    for (auto const& entry : list) {
        FUZZ_CHECK(entry.range.ip().version() == 4 || entry.range.ip().version() == 6);
        FUZZ_CHECK(entry.range.mask().version() == entry.range.ip().version());
        FUZZ_CHECK(entry.range.mask().bits() <= (entry.range.ip().version() == 4 ? 32 : 128));
        FUZZ_CHECK(entry.range.contains(entry.range.ip()));
        FUZZ_CHECK(list.contains(entry.range.ip(), entry.port == 0 ? 443 : entry.port));
        if (!written.empty()) written += written.size() % 2 == 0 ? ";" : ",";
        written += text(entry);
    }
    IpAddresses const back(written.data(), written.size());
    FUZZ_CHECK(back.size() == list.size());
    auto theirs = back.begin();
    for (auto const& entry : list) FUZZ_CHECK(same(entry, *theirs++));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 4096) return 0;
    std::string_view const whole(reinterpret_cast<char const*>(data), size);
    IpAddresses list;
    try {
        list = IpAddresses(whole.data(), whole.size());
    } catch (std::runtime_error const&) {
        return 0;
    }
    check(list);

    // Piece by piece, at the separators.
    IpAddresses pieces;
    for (std::string_view rest = whole; !rest.empty();) {
        size_t const separator = rest.find_first_of(";,");
        std::string_view const entry = rest.substr(0, separator);
        IpAddresses const one(entry.data(), entry.size());
        FUZZ_CHECK(one.size() == 1);
        pieces.add(one);
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    FUZZ_CHECK(pieces.size() == list.size());
    auto theirs = pieces.begin();
    for (auto const& entry : list) FUZZ_CHECK(same(entry, *theirs++));
    return 0;
}
