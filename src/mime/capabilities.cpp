#include "mime/capabilities.h"

namespace Quillmere::Mime {

Capabilities const& Capabilities::standard()
{
    static Capabilities const set(false, false, Filter::BufferSize(998, 78));
    return set;
}

Capabilities const& Capabilities::utf8()
{
    static Capabilities const set(true, false, Filter::BufferSize(998, 78));
    return set;
}

} // namespace Quillmere::Mime
