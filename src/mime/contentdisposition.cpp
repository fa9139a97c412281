#include "mime/contentdisposition.h"

#include "filter/wordwrap.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isTypeByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

ContentDisposition::Setting::Setting(char const* text, size_t size)
{
    size_t at = 0;
    while (at < size && isSpace(text[at])) ++at;
    if (at == size) throw std::runtime_error("no content-disposition value");
    _start = text + at;
    for (; at < size; ++at) {
        if (text[at] == ';') {
            ++at;
            break;
        }
        if (!isTypeByte(text[at])) throw std::runtime_error("invalid content-disposition");
        ++_length;
    }
    _end = at;
    if (_length == 0) throw std::runtime_error("no content-disposition value");
}

bool ContentDisposition::Setting::equals(char const* name) const
{
    if (name == nullptr) return false;
    return std::strlen(name) == _length && strncasecmp(_start, name, _length) == 0;
}

ContentDisposition::ContentDisposition(char const* text, size_t size)
    : _setting(text, size), _params(text + _setting.end(), size - _setting.end(), true)
{
}

size_t ContentDisposition::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    size_t total = out->append(_setting.start(), _setting.length(), stable);
    return total + _params.encode(caps, out, stable);
}

size_t ContentDisposition::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t total = wrap.append(_setting.start(), _setting.length(), stable);
    total += _params.encode(caps, static_cast<Filter::LineLength*>(&wrap), stable);
    return total + wrap.flush();
}

} // namespace Quillmere::Mime
