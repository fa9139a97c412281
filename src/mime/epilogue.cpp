#include "mime/epilogue.h"

#include "filter/forceend.h"
#include "filter/newlineconverter.h"

namespace Quillmere::Mime {

size_t Epilogue::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return encode(caps, out, stable, true);
}

size_t Epilogue::encode(Capabilities const&, Filter::Result* out, bool stable, bool end) const
{
    if (_size == 0) return 0;
    // Line ends made CR LF, as in every other part of the message.
    if (!end) return Filter::NewlineConverter(out, "\r\n", 2, 0).append(_data, _size, stable);
    Filter::ForceEnd ending(out, "\r\n", 2);
    Filter::NewlineConverter converter(&ending, "\r\n", 2, 0);
    return converter.append(_data, _size, stable);
}

Epilogue const& empty_epilogue()
{
    static Epilogue const epilogue;
    return epilogue;
}

} // namespace Quillmere::Mime
