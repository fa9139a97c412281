/*
 * Splits a certificate's host name into an optional asterisk and a suffix, and compares hosts with
 * the two. The constructor does all the checking and throws on a bad name, so match() and str()
 * need only ask whether the prefix is empty.
 */
#include "openssl/pattern.h"

#include "dns/hostname.h"
#include "dns/organization.h"
#include "toolbox/ascii.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace Quillmere::OpenSSL {

namespace {

// Equal, ignoring the case of ASCII letters only.
bool same(std::string_view a, std::string_view b) { return Toolbox::Ascii::equalNoCase(a, b); }

// Checks the organizational domain of `text`: false when it has none, or
// one with an asterisk, with the reason in `failure`.
bool organization(char const* text, std::string& failure)
{
    try {
        Dns::Organization found(text);
        char const* name = found.unicode();
        if (name != nullptr && std::strchr(name, '*') != nullptr) {
            failure = "wildcard in organizational name";
            return false;
        }
        return true;
    } catch (std::runtime_error const& error) {
        // The text is handed back, not rethrown, because the constructor still accepts a single
        // plain label after this failure.
        failure = error.what();
        return false;
    }
}

} // namespace

Pattern::Pattern(char const* name)
{
    Dns::Hostname host(name, false);
    char const* unicode = host.unicode();
    std::string text = unicode != nullptr ? unicode : "";
    bool asterisk = text.find('*') != std::string::npos;

    std::string failure;
    if (!organization(text.c_str(), failure)) {
        if (asterisk || text.find('.') != std::string::npos) throw std::runtime_error(failure);
        _suffix = std::move(text);
        return;
    }
    if (!asterisk) {
        _suffix = std::move(text);
        return;
    }
    size_t star = text.find('*');
    size_t dot = text.find('.');
    // The asterisk must come before the first dot: "mail.*.com" has its dot at 4 and its asterisk
    // at 5.
    if (dot != std::string::npos && dot < star) throw std::invalid_argument("invalid pattern");
    if (text.find('*', star + 1) != std::string::npos) throw std::invalid_argument("invalid pattern");
    std::string prefix = text.substr(0, dot);
    // The prefix holds the asterisk by now, so a longer one has other characters too: "w*" has
    // size 2.
    if (prefix.size() > 1) throw std::runtime_error("invalid pattern");
    _prefix = std::move(prefix);
    _suffix = dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

bool Pattern::match(Dns::Hostname const& host) const
{
    return match(host.unicode());
}

bool Pattern::match(char const* host) const
{
    if (host == nullptr || *host == '\0') return false;
    std::string_view text(host);
    if (_prefix.empty()) return same(text, _suffix);
    size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // Cutting at the first dot makes the asterisk stand for one label: "a.b.example.com" leaves
    // "b.example.com", which differs from "example.com".
    return same(text.substr(dot + 1), _suffix);
}

std::string Pattern::str() const
{
    return _prefix.empty() ? _suffix : _prefix + "." + _suffix;
}

} // namespace Quillmere::OpenSSL
