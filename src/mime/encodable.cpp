/*
 * Passes a call down from the WordWrap form to the LineLength form to the Result form, so a class
 * has to supply only the last, and collects an object's text through a string sink.
 */
#include "mime/encodable.h"

#include "filter/string.h"
#include "filter/wordwrap.h"

#include <utility>

namespace Quillmere::Mime {

size_t Encodable::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    // Without the cast this overload would call itself forever.
    return encode(caps, static_cast<Filter::Result*>(out), stable);
}

size_t Encodable::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    return encode(caps, static_cast<Filter::LineLength*>(out), stable);
}

bool Encodable::encodable(Capabilities const&) const
{
    return true;
}

std::string Encodable::str(bool utf8) const
{
    ToString holder;
    return holder.str(*this, utf8 ? Capabilities::utf8() : Capabilities::standard());
}

Encodable::operator std::string() const
{
    return str(true);
}

std::string ToString::str(Encodable const& object, Capabilities const& caps)
{
    // A holder may be used again, and the move below leaves _text unspecified.
    _text.clear();
    {
        Filter::String sink(&_text);
        object.encode(caps, static_cast<Filter::Result*>(&sink), true);
    }
    return std::move(_text);
}

} // namespace Quillmere::Mime
