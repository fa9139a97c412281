#include "dns/dkimrecord.h"

#include "dns/mismatch.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace Quillmere::Dns {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

} // namespace

DkimRecord::DkimRecord(ns_msg const* message, int index) : DkimRecord(Source(message, index, ns_t_txt)) {}

DkimRecord::DkimRecord(Source const& source) : TxtRecord(source)
{
    // tag-list = tag-spec *(";" tag-spec) [";"], tag-spec = [FWS] name [FWS]
    // "=" [FWS] value [FWS] (RFC 6376 section 3.2).
    // A tag named twice makes the whole tag-list invalid: the record is
    // refused rather than one of the values picked.
    std::vector<std::string_view> seen;
    std::string_view rest(_text);
    while (!rest.empty()) {
        size_t semicolon = rest.find(';');
        std::string_view spec = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        size_t equals = spec.find('=');
        if (equals == std::string_view::npos) continue; // no tag=value: nothing to take
        std::string_view tag = trim(spec.substr(0, equals));
        if (std::find(seen.begin(), seen.end(), tag) != seen.end()) throw Mismatch(ns_t_txt, ns_t_txt);
        seen.push_back(tag);
        std::string value(trim(spec.substr(equals + 1)));
        if (tag == "v") _v = std::move(value);
        else if (tag == "k") _k = std::move(value);
        else if (tag == "s") _s = std::move(value);
        else if (tag == "h") _h = std::move(value);
        else if (tag == "p") _p = std::move(value);
        else if (tag == "t") _t = std::move(value);
        // n (notes) and unknown tags are ignored
    }
    if (!_v.empty() && _v != "DKIM1") throw Mismatch(ns_t_txt, ns_t_txt);
}

} // namespace Quillmere::Dns
