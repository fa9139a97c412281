#pragma once

#include "json/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One DKIM signing key of a document (the member "dkim", or one element of
// it): the RSA key with its domain, selector and algorithm, the names of the
// header fields its signatures cover, the expiry of its signatures and its
// priority among the message's keys.
//
// JSON: "domain", "selector" and "key" (PEM text or the bare base64 body)
// are required strings; "algorithm" a string; "expire" an integer (seconds
// since 1970, 0 for none) or a date text in UTC, in one of the forms
// "2024-05-01 12:00:00" (a fraction of a second after it is dropped), "Wed,
// 01 May 2024 12:00:00 GMT", "Wednesday, 01-May-24 12:00:00 GMT" and "Wed
// May  1 12:00:00 2024"; "priority" a number or a text of digits (kept
// within the int range); "headers" an array of field names (strings, or
// other values as their JSON text; nulls skipped).
//
// Reading never raises. An entry that cannot sign keeps no key and says
// why in problem(): "Wrong DKIM key" when the domain, selector or key is
// missing or refused, "Wrong DKIM key: unreadable expiry ..." for an
// expiry that is neither an integer nor a date of those forms, "Wrong DKIM
// key: invalid header name ..." for a name that is no header field name.
// The message build reports that text (or skips the entry when forced).
//
// Copies share the Mime::DkimKey. Immutable; intentionally copyable. One
// thread at a time, as for the JSON it is read from.

namespace Quillmere::Mime {
class DkimKey;
}

namespace Quillmere::Responsive {

class DkimKey {
public:
    // Reads one key entry. Raises nothing but std::bad_alloc.
    explicit DkimKey(JSON::Value const& value);

    DkimKey(DkimKey const&) = default;
    DkimKey& operator=(DkimKey const&) = default;
    virtual ~DkimKey();

    // The signing key; empty when the entry cannot sign.
    std::shared_ptr<Mime::DkimKey const> const& key() const { return _key; }

    // The names of the header fields to sign, in array order.
    std::vector<std::string> const& headerNames() const { return _headers; }

    // The same as pointers into this object (for Mail::ExtDkimKey), valid
    // while it lives.
    std::vector<char const*> headers() const;

    // Seconds since 1970-01-01 UTC when signatures expire; 0 for never.
    int64_t expire() const { return _expire; }

    // The priority: keys sign in falling priority.
    int priority() const { return _priority; }

    // Why the entry cannot sign; empty when key() holds a key.
    std::string const& problem() const { return _problem; }

    // The time a date text names, in seconds since 1970 (read as UTC), or
    // nothing when it is in none of the forms above.
    static std::optional<int64_t> expiry(std::string const& text);

private:
    // Drops the key: the entry cannot sign, for the reason given.
    void refuse(std::string problem);

    std::shared_ptr<Mime::DkimKey const> _key;
    std::vector<std::string> _headers;
    int64_t _expire = 0;
    int _priority = 0;
    std::string _problem;
};

} // namespace Quillmere::Responsive
