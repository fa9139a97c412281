/*
 * Parses, builds, compares and writes e-mail addresses. The constructors fill the local part, the
 * domain and the host name in that order, then call initialize(), which derives the written forms
 * once. Both encode() overloads take their form from text(), which throws before any output when
 * the address has none for the given capabilities.
 */
#include "mime/address.h"

#include "mime/formatting.h"

#include "filter/result.h"
#include "filter/wordwrap.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace Quillmere::Mime {

namespace {

// The domain after the "@" that must follow the local part.
DomainPart domainAfter(char const* data, size_t size, size_t local)
{
    if (local >= size || data[local] != '@') throw std::runtime_error("missing @");
    size_t const at = local + Require::consumed();
    return DomainPart(data + at, size - at);
}

// A domain name is checked by the IDNA rules for host names; a literal
// only needs converting.
Dns::Hostname hostFor(DomainPart const& domain)
{
    return Dns::Hostname(domain.value().c_str(), !domain.literal());
}

// The local part as it stands in an address: bare when it is a dot-atom,
// else quoted.
void appendLocal(std::string& out, std::string const& value)
{
    if (Formatting(value.data(), value.size()).dottedatom()) {
        out += value;
        return;
    }
    out += '"';
    // Only the backslash and the quote are escaped: a"b becomes "a\"b".
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// Two null forms count as equal, and a null form differs from any text; strcasecmp must not see a
// null.
bool sameText(char const* a, char const* b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return strcasecmp(a, b) == 0;
}

} // namespace

Address::Address(char const* data, size_t size, bool strict) : Address(LocalPart(data, size), data, size, strict) {}

Address::Address(LocalPart&& local, char const* data, size_t size, bool strict)
    : _local(std::move(local)), _domain(domainAfter(data, size, _local.consumed())), _hostname(hostFor(_domain))
{
    size_t const taken = consumed();
    if (strict && taken < size) {
        throw std::runtime_error("trailing bytes after email address: " + std::string(data + taken, size - taken));
    }
    initialize();
}

Address::Address(LocalPart local, DomainPart domain)
    : _local(std::move(local)), _domain(std::move(domain)), _hostname(hostFor(_domain))
{
    initialize();
}

// The domain reads the Unicode text of host before the last initializer moves host away, so
// _domain must stay declared ahead of _hostname.
Address::Address(LocalPart local, Dns::Hostname host)
    : _local(std::move(local)),
      _domain(host.unicode(), host.unicode() == nullptr ? 0 : std::strlen(host.unicode())),
      _hostname(std::move(host))
{
    initialize();
}

void Address::initialize()
{
    bool const asciiLocal = Formatting(_local.value().data(), _local.value().size()).ascii();
    char const* unicode = _hostname.unicode() != nullptr ? _hostname.unicode() : "";
    char const* ascii = _hostname.ascii() != nullptr ? _hostname.ascii() : "";
    // An ASCII local part at bücher.example is international, as xn--bcher-kva.example differs;
    // Example.org against example.org is not, as case is ignored.
    _international = !asciiLocal || strcasecmp(unicode, ascii) != 0;

    _utf8.clear();
    appendLocal(_utf8, _local.value());
    _utf8 += '@';
    _utf8 += unicode;

    _ascii.clear();
    if (!_international || !asciiLocal) return;
    appendLocal(_ascii, _local.value());
    _ascii += '@';
    _ascii += ascii;
}

bool Address::operator==(Address const& other) const
{
    std::string const& mine = _local.value();
    std::string const& theirs = other._local.value();
    // Sizes are compared first, since strncasecmp over the length of mine alone would accept a
    // longer text with the same start.
    if (mine.size() != theirs.size() || strncasecmp(mine.data(), theirs.data(), mine.size()) != 0) return false;
    return sameText(_hostname.ascii(), other._hostname.ascii());
}

std::string const& Address::text(Capabilities const& caps) const
{
    if (!_international || caps.eightbit) return _utf8;
    // Must come before the return: _ascii is empty when the local part is not ASCII, and would be
    // written as nothing.
    requireEncodable(caps);
    return _ascii;
}

size_t Address::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    std::string const& form = text(caps);
    return out->append(form.data(), form.size(), stable);
}

size_t Address::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    std::string const& form = text(caps);
    return out->literal(form.data(), form.size(), stable);
}

bool Address::encodable(Capabilities const& caps) const
{
    return caps.eightbit || !_local.eightbit();
}

void Address::requireEncodable(Capabilities const& caps) const
{
    // Without 8-bit text, a UTF-8 local part has no form at all: an encoded
    // word is not allowed in an address (RFC 2047 section 5).
    if (!encodable(caps)) throw std::runtime_error("8-bit local part cannot be written as 7-bit text");
}

} // namespace Quillmere::Mime
