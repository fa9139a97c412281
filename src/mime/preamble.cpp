/*
 * Turns the preamble's text into CR LF form by sending it through newline filters on its way to
 * the output. An empty text returns early, so it gains no line end.
 */
#include "mime/preamble.h"

#include "mime/part.h"

#include "filter/forceend.h"
#include "filter/newlineconverter.h"

namespace Quillmere::Mime {

Preamble::Preamble(Part const& part) : String(part.data(), part.delimiter()), _boundary(part), _read(true) {}

size_t Preamble::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return encode(caps, out, stable, true);
}

size_t Preamble::encode(Capabilities const&, Filter::Result* out, bool stable, bool end) const
{
    if (_size == 0) return 0;
    // Line ends made CR LF, as in every other part of the message.
    if (!end) return Filter::NewlineConverter(out, "\r\n", 2, 0).append(_data, _size, stable);
    Filter::ForceEnd ending(out, "\r\n", 2);
    // Built on top of `ending`, so the closing stage sees line ends that are already CR LF.
    Filter::NewlineConverter converter(&ending, "\r\n", 2, 0);
    return converter.append(_data, _size, stable);
}

Preamble const& empty_preamble()
{
    static Preamble const preamble;
    return preamble;
}

} // namespace Quillmere::Mime
