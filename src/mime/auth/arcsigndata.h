#pragma once

#include "mime/auth/arcstatus.h"

#include <cstdint>
#include <memory>

// What the signers of a new ARC set read (RFC 8617 section 5.1): the
// message, its chain and the chain's keys, the chain's validation status,
// the instance of the new set and the key that signs it.
//
// The status is computed when the data is made; the instance is one more
// than the number of sets of the chain's order (1 without an order). The
// message, the chain, the keys and the signing key are not owned: they must
// outlive the data, and the message's header must not change while it is
// used. Owns its status. Not copyable; read-only once made.

namespace Quillmere::Mime {

class ArcPublicKeys;
class ArcSignatures;
class DkimKey;
class Object;

class ArcSignData {
public:
    // Validates `signatures` of `object` with `keys` (ArcStatus, whose
    // error "not enough public keys to determine validity" passes through)
    // for a new set signed with `key`.
    ArcSignData(Object const& object, ArcSignatures const& signatures, ArcPublicKeys const& keys,
                DkimKey const& key);

    ArcSignData(ArcSignData const&) = delete;
    ArcSignData& operator=(ArcSignData const&) = delete;
    virtual ~ArcSignData() = default;

    // The message to be sealed.
    Object const& object() const { return *_object; }

    // Its chain and the chain's keys.
    ArcSignatures const& signatures() const { return *_signatures; }
    ArcPublicKeys const& keys() const { return *_keys; }

    // The chain's validation status.
    ArcStatus const& status() const { return *_status; }

    // The instance of the new set.
    int32_t instance() const { return _instance; }

    // The chain validation value of the new seal (cv=): that of status().
    char const* cv() const { return _cv; }

    // The key that signs the new set.
    DkimKey const& key() const { return *_key; }

private:
    Object const* _object;
    ArcSignatures const* _signatures;
    ArcPublicKeys const* _keys;
    std::unique_ptr<ArcStatus> _status;
    int32_t _instance;
    char const* _cv;
    DkimKey const* _key;
};

} // namespace Quillmere::Mime
