/*
 * Scans a domain once from front to back: leading white space, then a bracketed literal or atoms
 * joined by dots, then trailing white space. The text gathers in _value without blanks or
 * comments, while p counts every byte passed and ends up in _consumed. A literal is also checked
 * as a numeric address, and any failure throws out of the constructor.
 */
#include "mime/domainpart.h"

#include "mime/atom.h"
#include "mime/whitespace.h"

#include "dns/ipaddress.h"

#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

// Checks the inside of a literal (the value without its closing bracket)
// as a numeric address of the version it claims.
void validate(std::string const& literal)
{
    // The prefix matches in any case and is skipped whole: "[IPv6:::1" leaves "::1" as the
    // address.
    if (literal.size() >= 6 && strncasecmp(literal.data(), "[ipv6:", 6) == 0) {
        Dns::IpAddress address(literal.c_str() + 6, false);
        if (address.version() != 6) throw std::runtime_error("not an ipv6 address, but ipv6: prefix used");
        return;
    }
    Dns::IpAddress address(literal.c_str() + 1, false);
    if (address.version() != 4) throw std::runtime_error("not an ipv4 address");
}

} // namespace

DomainPart::DomainPart(char const* data, size_t size)
{
    size_t p = Whitespace(data, size, true).consumed();
    if (p == size) throw std::runtime_error("empty domain part");

    if (data[p] == '[') {
        _value += '[';
        ++p;
        for (;; ++p) {
            if (p == size) throw std::runtime_error("unfinished domain literal");
            auto byte = static_cast<unsigned char>(data[p]);
            if (byte == ']') break;
            if (byte < 0x20 || byte >= 0x7F || byte == '[' || byte == '\\') {
                throw std::runtime_error("invalid character in email address");
            }
            if (byte != ' ') _value += data[p];
        }
        ++p;
        p += Whitespace(data + p, size - p, true).consumed();
        // Must run before the closing bracket is added, which would otherwise become part of the
        // address text.
        validate(_value);
        _value += ']';
        _consumed = p;
        return;
    }

    while (p < size) {
        Atom atom(data + p, size - p, false);
        if (atom.size() == 0) break;
        _value.append(atom.data(), atom.size());
        p += atom.consumed();
        if (p < size && data[p] == '.') {
            _value += '.';
            ++p;
        } else {
            break;
        }
    }
    if (_value.empty()) throw std::runtime_error("invalid domain name");
    p += Whitespace(data + p, size - p, true).consumed();
    _consumed = p;
}

} // namespace Quillmere::Mime
