#pragma once

#include "mail/extdkimkey.h"

#include <string>
#include <utility>

// A key with which a message seals ARC sets (RFC 8617): a signing key with
// its settings, and the authentication service identifier under which the
// message's sets are sealed and removed.
//
// Owns copies of everything, as ExtDkimKey. Intentionally copyable.

namespace Quillmere::Mail {

class ArcKey : public ExtDkimKey {
public:
    // `key` with the identifier of the sealing service.
    ArcKey(ExtDkimKey const& key, std::string authservId) : ExtDkimKey(key), _authservId(std::move(authservId)) {}

    ArcKey(ArcKey const&) = default;
    ArcKey& operator=(ArcKey const&) = default;
    ~ArcKey() override = default;

    // The authentication service identifier.
    std::string const& authservId() const { return _authservId; }

private:
    std::string _authservId;
};

} // namespace Quillmere::Mail
