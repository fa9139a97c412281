#include "mime/preamble.h"

#include "mime/part.h"

#include "filter/forceend.h"
#include "filter/newlineconverter.h"

namespace Quillmere::Mime {

Preamble::Preamble(Part const& part) : String(part.data(), part.delimiter()), _boundary(part) {}

size_t Preamble::encode(Capabilities const&, Filter::Result* out, bool stable) const
{
    if (_size == 0) return 0;
    // Line ends made CR LF, as in every other part of the message.
    Filter::ForceEnd end(out, "\r\n", 2);
    Filter::NewlineConverter converter(&end, "\r\n", 2, 0);
    return converter.append(_data, _size, stable);
}

Preamble const& empty_preamble()
{
    static Preamble const preamble;
    return preamble;
}

} // namespace Quillmere::Mime
