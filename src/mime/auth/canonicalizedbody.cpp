#include "mime/auth/canonicalizedbody.h"

#include "mime/auth/canonicalizebody.h"
#include "mime/body.h"

namespace Quillmere::Mime {

CanonicalizedBody::CanonicalizedBody(Capabilities const& capabilities, Body const& body, bool simple)
{
    {
        CanonicalizeBody stage(&_canonical, simple);
        body.encode(capabilities, static_cast<Filter::Result*>(&stage), true);
    }
    if (char const* joined = _canonical.data()) {
        _data = joined;
        _size = _canonical.size();
    }
}

} // namespace Quillmere::Mime
