#pragma once

#include <string>

// Pattern is a host name as a certificate presents it (a DNS alternative
// name or a common name), ready to be compared with the host a connection
// was made for.
//
// A pattern is exact ("mail.example.com") or a wildcard whose asterisk is
// the whole left-most label ("*.example.com"), which stands for exactly one
// label. A wildcard may not cover an organizational domain or more (by the
// Public Suffix List: "*.com" and "*.co.uk" are refused), nor stand beside
// other characters in its label ("w*.example.com"), nor appear further
// right or twice. Names compare as Unicode (IDNA) texts, ignoring the case
// of ASCII letters, so a punycode name matches its Unicode form.
//
// Construction (in this order): the name as a host name (its Unicode form
// is the text from then on); its organizational domain: when it has none or
// that holds an asterisk, a text with an asterisk or a dot is refused and
// any other text ("localhost") is an exact pattern; a text without asterisk
// is exact; otherwise the wildcard rules above.
//
// Errors (thrown by the constructor): the host name's IdnException;
// std::runtime_error "No organization found" or "wildcard in organizational
// name"; std::invalid_argument "invalid pattern" for a wildcard further
// right or twice; std::runtime_error "invalid pattern" for a partial-label
// wildcard.
//
// A plain value: intentionally copyable.

namespace Quillmere::Dns {
class Hostname;
}

namespace Quillmere::OpenSSL {

class Pattern {
public:
    // REQUIRES: name is not null.
    explicit Pattern(char const* name);
    virtual ~Pattern() = default;

    // Whether `host` (its Unicode form) matches; false for an empty host.
    bool match(Dns::Hostname const& host) const;

    // The same for a Unicode host text (null or empty: false).
    bool match(char const* host) const;

    // The pattern as text: the suffix of an exact pattern; for a wildcard
    // the asterisk, a dot and the suffix.
    std::string str() const;

    // "*" for a wildcard, empty for an exact pattern.
    std::string const& prefix() const { return _prefix; }

    // The part after the asterisk's dot, or the whole exact name.
    std::string const& suffix() const { return _suffix; }

    bool wildcard() const { return !_prefix.empty(); }

private:
    std::string _prefix;
    std::string _suffix;
};

} // namespace Quillmere::OpenSSL
