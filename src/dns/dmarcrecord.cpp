#include "dns/dmarcrecord.h"

#include "dns/mismatch.h"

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
            else throw Mismatch(ns_t_txt, ns_t_txt);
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
    if (_p == 0) throw Mismatch(ns_t_txt, ns_t_txt);
}

} // namespace Quillmere::Dns
