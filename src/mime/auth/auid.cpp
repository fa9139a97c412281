/*
 * Tests whether the identifier of a signature lies within its signing domain, by a suffix
 * comparison on the text after the last "@".
 */
#include "mime/auth/auid.h"

#include "mime/auth/dkimsignature.h"
#include "toolbox/ascii.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace Quillmere::Mime {

namespace {

using Toolbox::Ascii::lower;

// Whether `text` ends with `tail`, ASCII case ignored (NUL bytes included).
bool endsWith(std::string const& text, std::string const& tail)
{
    return text.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return lower(a) == lower(b); });
}

} // namespace

Auid::Auid(DkimSignature const& signature)
    : _auid(signature.auid().empty() ? "@" + signature.domain() : signature.auid()), _sdid(signature.domain())
{
}

Auid::Auid(std::string auid, std::string sdid) : _auid(std::move(auid)), _sdid(std::move(sdid)) {}

bool Auid::valid(bool strict) const
{
    size_t const at = _auid.rfind('@');
    if (at == std::string::npos || _sdid.empty()) return false;
    std::string const domain = _auid.substr(at + 1);
    if (domain.empty()) return false;
    if (!endsWith(domain, _sdid)) return false;
    if (domain.size() == _sdid.size()) return true;
    // The tail matched and domain is the longer text, so the index cannot wrap. For
    // "mail.example.org" and "example.org" it is 16 - 11 - 1 = 4, the dot; "badexample.org" has
    // "d" at 14 - 11 - 1 = 2 and fails.
    return !strict && domain[domain.size() - _sdid.size() - 1] == '.';
}

} // namespace Quillmere::Mime
