#include "dns/dmarcrecord.h"

#include "dns/mismatch.h"
#include "toolbox/ascii.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <string_view>

namespace Quillmere::Dns {

namespace {

// strtol in base 10, truncated to 32 bits.
int32_t number(std::string const& value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, 10)));
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using Toolbox::Ascii::hexValue;
using Toolbox::Ascii::isDigit;

// One URI of RFC 3986 (scheme ":" and a non-empty rest of URI characters,
// percent escapes complete); a mailto URI also needs an address with a local
// part and a domain.
bool uri(std::string_view text)
{
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size() || !alpha(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!alpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = colon + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
            i += 2;
        } else if (!alpha(c) && !isDigit(c) && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    std::string const scheme = Toolbox::Ascii::lowered(text.substr(0, colon));
    if (scheme != "mailto") return true;
    std::string_view address = text.substr(colon + 1);
    address = address.substr(0, address.find('?'));
    size_t at = address.rfind('@');
    return at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

// Whether a rua value (white space already removed) names at least one
// syntactically valid report URI (RFC 7489 section 6.4: URIs separated by
// commas, each with an optional size limit "!" digits [kmgt]).
bool reportable(std::string_view value)
{
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        size_t bang = item.rfind('!');
        if (bang != std::string_view::npos) {
            std::string_view limit = item.substr(bang + 1);
            if (!limit.empty() && std::string_view("kmgt").find(limit.back()) != std::string_view::npos) limit.remove_suffix(1);
            if (limit.empty() || !std::all_of(limit.begin(), limit.end(), isDigit)) continue;
            item = item.substr(0, bang);
        }
        if (uri(item)) return true;
    }
    return false;
}

} // namespace

DmarcRecord::DmarcRecord(ns_msg const* message, int index) : DmarcRecord(Source(message, index, ns_t_txt)) {}

DmarcRecord::DmarcRecord(Source const& source) : TxtRecord(source)
{
    std::string text;
    for (char c : _text) {
        if (!std::isspace(static_cast<unsigned char>(c))) text += c;
    }
    // RFC 7489 section 6.3: the version tag comes first and must be DMARC1;
    // any other record is no DMARC record.
    std::string_view rest(text);
    if (rest.size() < 8 || (rest[0] != 'v' && rest[0] != 'V') || rest.substr(1, 7) != "=DMARC1" ||
        (rest.size() > 8 && rest[8] != ';')) {
        throw Mismatch(ns_t_txt, ns_t_txt);
    }
    rest.remove_prefix(std::min<size_t>(rest.size(), 9));
    while (!rest.empty()) {
        size_t semicolon = rest.find(';');
        std::string_view spec = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        size_t equals = spec.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view tag = spec.substr(0, equals);
        std::string value(spec.substr(equals + 1));
        if (tag == "adkim" || tag == "aspf") {
            int32_t& field = tag == "adkim" ? _adkim : _aspf;
            if (value == "r") field = 1;
            else if (value == "s") field = 0;
        } else if (tag == "fo") {
            if (value == "0") _fo = 0;
            else if (value == "1") _fo = 1;
            else if (value == "d") _fo = 2;
            else if (value == "s") _fo = 3;
        } else if (tag == "p") {
            if (value == "none") _p = 1;
            else if (value == "quarantine") _p = 2;
            else if (value == "reject") _p = 3;
            else _p = 0; // decided below, after the rua tag has been seen
        } else if (tag == "pct") {
            _pct = number(value);
            if (_pct < 0 || _pct > 100) _pct = 100;
        } else if (tag == "rf") {
            if (value == "afrf") _rf = 0;
        } else if (tag == "ri") {
            _ri = number(value);
        } else if (tag == "rua") {
            _rua = value;
        } else if (tag == "ruf") {
            _ruf = value;
        } else if (tag == "sp") {
            if (value == "none") _sp = 1;
            else if (value == "quarantine") _sp = 2;
            else if (value == "reject") _sp = 3;
        }
    }
    // RFC 7489 section 6.6.3: a record without a valid policy still asks for
    // aggregate reports when its rua tag names a valid URI, and then reads as
    // p=none; otherwise it is no usable policy.
    if (_p == 0) {
        if (!reportable(_rua)) throw Mismatch(ns_t_txt, ns_t_txt);
        _p = 1;
    }
}

} // namespace Quillmere::Dns
