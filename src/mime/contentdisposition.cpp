/*
 * Reads a disposition type, hands the rest of the text to the parameters, and writes both back in
 * that order. The throwing and the checking forms share Setting::read(), so they accept the same
 * types.
 */
#include "mime/contentdisposition.h"

#include "filter/wordwrap.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    // Spelled out instead of calling the C library, so the locale has no influence and bytes of
    // 0x80 or above need no cast.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isTypeByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

char const* ContentDisposition::Setting::read(char const* text, size_t size, Setting& setting) noexcept
{
    size_t at = 0;
    while (at < size && isSpace(text[at])) ++at;
    if (at == size) return "no content-disposition value";
    setting._start = text + at;
    // For "inline; filename=x" the length becomes 6 and the end 7, just after the ";". A space
    // between the type and the ";" is refused, because only leading white space is skipped.
    for (; at < size; ++at) {
        if (text[at] == ';') {
            ++at;
            break;
        }
        if (!isTypeByte(text[at])) return "invalid content-disposition";
        ++setting._length;
    }
    setting._end = at;
    // Reached with length 0 when the first byte after the white space is the ";".
    if (setting._length == 0) return "no content-disposition value";
    return nullptr;
}

ContentDisposition::Setting::Setting(char const* text, size_t size)
{
    if (char const* failure = read(text, size, *this)) throw std::runtime_error(failure);
}

std::optional<ContentDisposition::Setting> ContentDisposition::Setting::parse(char const* text, size_t size) noexcept
{
    Setting setting;
    if (read(text, size, setting) != nullptr) return std::nullopt;
    return setting;
}

bool ContentDisposition::Setting::equals(char const* name) const
{
    if (name == nullptr) return false;
    // The type is not NUL-terminated within the text, so the comparison is bounded by its length;
    // testing the lengths first keeps "in" from matching "inline".
    return std::strlen(name) == _length && strncasecmp(_start, name, _length) == 0;
}

ContentDisposition::ContentDisposition(char const* text, size_t size) : ContentDisposition(Setting(text, size), text, size)
{
}

ContentDisposition::ContentDisposition(Setting const& setting, char const* text, size_t size)
    : _setting(setting), _params(text + _setting.end(), size - _setting.end(), true)
{
}

std::optional<ContentDisposition> ContentDisposition::parse(char const* text, size_t size)
{
    std::optional<Setting> const setting = Setting::parse(text, size);
    if (!setting) return std::nullopt;
    // Passes on the type already read, so the text is not scanned for it twice.
    return ContentDisposition(*setting, text, size);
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
    // The parameters go through the same wrap as the type, so both are folded as one run of text;
    // flush() must come after them, and its count belongs to the total.
    total += _params.encode(caps, static_cast<Filter::LineLength*>(&wrap), stable);
    return total + wrap.flush();
}

} // namespace Quillmere::Mime
