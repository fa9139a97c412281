/*
 * Gathers what signing a new ARC set needs and validates the existing chain while it is
 * constructed.
 */
#include "mime/auth/arcsigndata.h"

#include "mime/auth/arcsignatures.h"

namespace Quillmere::Mime {

// Members are initialized in declaration order, so _status must stay declared before _cv, which
// reads from it.
ArcSignData::ArcSignData(Object const& object, ArcSignatures const& signatures, ArcPublicKeys const& keys,
                         DkimKey const& key)
    : _object(&object), _signatures(&signatures), _keys(&keys),
      _status(std::make_unique<ArcStatus>(object, signatures, keys)),
      _instance(signatures.order() != nullptr ? static_cast<int32_t>(signatures.order()->size()) + 1 : 1),
      _cv(_status->cv()), _key(&key)
{
}

} // namespace Quillmere::Mime
