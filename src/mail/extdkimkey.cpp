/*
 * Bundles a copied DKIM key with its signing settings, turning the caller's C strings into owned
 * ones.
 */
#include "mail/extdkimkey.h"

namespace Quillmere::Mail {

ExtDkimKey::ExtDkimKey(Mime::DkimKey const& key, std::vector<char const*> const& headers, int64_t expire,
                       int priority, bool oversign, Mime::Canonicalization const& canonicalization)
    : DkimKey(key), _expire(expire), _priority(priority), _oversign(oversign), _canonicalization(canonicalization)
{
    // Nulls count here too: "To", null, "Cc" reserves room for 3 and stores 2.
    _headers.reserve(headers.size());
    for (char const* name : headers) {
        if (name != nullptr) _headers.emplace_back(name);
    }
}

ExtDkimKey::~ExtDkimKey() = default;

} // namespace Quillmere::Mail
