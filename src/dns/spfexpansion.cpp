// Expansion of the macros and domain-specs of SPF records (RFC 7208
// section 7).

#include "dns/spfcontext.h"
#include "dns/spfdomain.h"
#include "dns/spfmacro.h"
#include "dns/spfvalidateddomains.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>

namespace Quillmere::Dns::Spf2 {

namespace {

// The longest domain name in text form (RFC 7208 section 7.3).
constexpr size_t maximumName = 253;

char const hex[] = "0123456789abcdef";

// The letter i: dotted decimal, or for IPv6 the 32 nibbles dotted.
void address(DNS::Ip const& ip, std::string& out)
{
    unsigned char const* bytes = ip.data();
    if (ip.version() == 6) {
        for (size_t index = 0; index < 16; ++index) {
            if (index != 0) out += '.';
            out += hex[bytes[index] >> 4];
            out += '.';
            out += hex[bytes[index] & 15];
        }
        return;
    }
    for (size_t index = 0; index < 4; ++index) {
        if (index != 0) out += '.';
        out += std::to_string(ip.version() == 4 ? bytes[index] : 0);
    }
}

// Upper-case macros are URL-escaped: everything but the unreserved
// characters of RFC 3986 as %XX.
void escape(std::string_view value, std::string& out)
{
    for (char c : value) {
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                          c == '_' || c == '~';
        if (unreserved) {
            out += c;
            continue;
        }
        // Where char is signed, a byte such as 0xE9 is negative and its shift would index before
        // the digit table; as unsigned it gives "%E9".
        auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += "0123456789ABCDEF"[byte >> 4];
        out += "0123456789ABCDEF"[byte & 15];
    }
}

} // namespace

namespace Macro {

// Appends to `out`, never clearing it, so that a caller can build a name piece by piece. `names`
// matters to the letter p alone and may be null.
void Expand::expand(Context const& context, char const* domain, ValidatedDomains const* names, std::string& out) const
{
    // These three stand for fixed text and return early, past the transformers and the escaping.
    switch (_letter) {
    case '%': out += '%'; return;
    case '_': out += ' '; return;
    case '-': out += "%20"; return;
    default: break;
    }
    std::string const& sender = context.sender();
    size_t at = sender.find('@');
    // `value` is only a view, so text made here needs a buffer that lives until transform() has
    // read it.
    std::string buffer;
    std::string_view value;
    switch (_letter) {
    case 's': value = sender; break;
    // A sender without a local part has "postmaster" (RFC 7208 section 4.3).
    case 'l': value = at == std::string::npos || at == 0 ? std::string_view("postmaster") : std::string_view(sender).substr(0, at); break;
    // The split is at the first "@": "@example.org" has the domain "example.org" although its
    // local part becomes "postmaster". A sender without "@" is taken whole as the domain.
    case 'o': value = at == std::string::npos ? std::string_view(sender) : std::string_view(sender).substr(at + 1); break;
    case 'd': value = domain; break;
    case 'i':
        address(context.ip(), buffer);
        value = buffer;
        break;
    case 'p': {
        std::string const* name = names != nullptr ? names->choose(domain) : nullptr;
        value = name != nullptr ? std::string_view(*name) : std::string_view("unknown");
        break;
    }
    case 'h': value = context.helo(); break;
    case 'c': {
        char text[INET6_ADDRSTRLEN] = "";
        int family = context.ip().version() == 6 ? AF_INET6 : AF_INET;
        // With no address the text stays empty, unlike the letter i, which gives zeros.
        if (context.ip().version() != 0) inet_ntop(family, context.ip().data(), text, sizeof text);
        buffer = text;
        value = buffer;
        break;
    }
    case 'r': value = context.hostname(); break;
    case 't':
        buffer = std::to_string(static_cast<long>(std::time(nullptr)));
        value = buffer;
        break;
    default: value = context.ip().version() == 6 ? "ip6" : "in-addr"; break; // 'v'
    }
    // Escaping comes last, since transform() must see the raw delimiters: a "/" already turned
    // into "%2F" would no longer split the value.
    if (!_escaped) {
        transform(value, out);
        return;
    }
    std::string transformed;
    transform(value, transformed);
    escape(transformed, out);
}

// Splits at the delimiters, reverses, then keeps the rightmost parts, joined by dots whatever the
// delimiter was. With digits 2 and reverse, "a.b.c.d" becomes d, c, b, a and gives "b.a".
void Expand::transform(std::string_view value, std::string& out) const
{
    if (_digits == 0 && !_reverse && _delimiters == 0) {
        out.append(value);
        return;
    }
    // The delimiters are the characters just before the closing brace: in "%{l1r-}", of size 7,
    // the one delimiter is at index 5.
    std::string_view delimiters = _delimiters != 0 ? std::string_view(_text + _size - 1 - _delimiters, _delimiters) : std::string_view(".");
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The extra turn at value.size() closes the last part; its test comes first, so the end is
    // never read as a character. An empty value still yields one empty part.
    for (size_t index = 0; index <= value.size(); ++index) {
        if (index == value.size() || delimiters.find(value[index]) != std::string_view::npos) {
            parts.push_back(value.substr(start, index - start));
            start = index + 1;
        }
    }
    if (_reverse) std::reverse(parts.begin(), parts.end());
    // A digit count at or above the number of parts keeps them all.
    size_t first = _digits != 0 && _digits < parts.size() ? parts.size() - _digits : 0;
    // Trimming of trailing dots stops here, so dots that the caller had already put in `out`
    // survive.
    size_t mark = out.size();
    for (size_t index = first; index < parts.size(); ++index) {
        if (index != first) out += '.';
        out.append(parts[index]);
    }
    while (out.size() > mark && out.back() == '.') out.pop_back();
}

// The pointer given to the callback is valid only during the call.
void Expand::transform(std::string_view value, std::function<void(char const*)> const& callback) const
{
    std::string out;
    transform(value, out);
    callback(out.c_str());
}

void Expand::evaluate(Context& context, char const* domain, std::function<void(char const*)> const& callback) const
{
    // The callback may run after this function has returned, so the domain is copied. The expand
    // itself is captured by pointer and must outlive the callback, as must the context.
    std::string current(domain);
    if (validated()) {
        context.domains([this, &context, current, callback](ValidatedDomains const& names) {
            std::string out;
            expand(context, current.c_str(), &names, out);
            callback(out.c_str());
        });
        return;
    }
    context.tick([this, &context, current, callback] {
        std::string out;
        expand(context, current.c_str(), nullptr, out);
        callback(out.c_str());
    });
}

void String::expand(Context const& context, char const* domain, ValidatedDomains const* names, std::string& out) const
{
    // `at` marks the end of the text copied so far. The expands point into this same text in
    // ascending order, so each difference is the length of the literal run before the expand,
    // possibly zero.
    char const* at = _text;
    for (Expand const& expand : _expands) {
        out.append(at, static_cast<size_t>(expand.text() - at));
        expand.expand(context, domain, names, out);
        at = expand.text() + expand.size();
    }
    out.append(at, static_cast<size_t>(_text + _size - at));
}

} // namespace Macro

namespace Domain {

std::string Spec::expand(Context const& context, char const* domain, ValidatedDomains const* names) const
{
    std::string name;
    _string.expand(context, domain, names, name);
    if (Macro::Expand const* expand = _end.expand()) expand->expand(context, domain, names, name);
    else name.append(_end.position(), _end.size());
    // Too long a name loses labels from the left until it fits (RFC 7208
    // section 7.3); a trailing dot does not count.
    size_t start = 0;
    // back() needs a non-empty name, which the loop ensures by testing the size first.
    auto length = [&] { return name.size() - start - (name.back() == '.' ? 1 : 0); };
    while (name.size() > start && length() > maximumName) {
        size_t dot = name.find('.', start);
        // Stops when no further label follows, so the name never becomes empty: a single label of
        // 300 characters stays whole. Otherwise, 260 characters with a first label of 9 lose 10,
        // dot included, and fit at 250.
        if (dot == std::string::npos || dot + 1 >= name.size()) break;
        start = dot + 1;
    }
    name.erase(0, start);
    return name;
}

void Spec::evaluate(Context& context, char const* domain, std::function<void(char const*)> const& callback) const
{
    std::string current(domain);
    if (validated()) {
        context.domains([this, &context, current, callback](ValidatedDomains const& names) {
            // The temporary string lives until the callback returns, so the callback must copy
            // what it wants to keep.
            callback(expand(context, current.c_str(), &names).c_str());
        });
        return;
    }
    context.tick([this, &context, current, callback] { callback(expand(context, current.c_str(), nullptr).c_str()); });
}

} // namespace Domain

} // namespace Quillmere::Dns::Spf2
