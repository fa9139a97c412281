/*
 * Splits a content type value into a media type and its parameters, and writes both back.
 * Type::read() does the checking for the throwing and the non-throwing entry points alike,
 * reporting failure as a message that one throws and the other turns into an empty optional. The
 * offset where the type ended then tells the parameter parser where to begin. Since the type is
 * held as pointers into the caller's text, comparisons and writing work on those bytes directly.
 */
#include "mime/contenttype.h"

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

bool same(char const* data, size_t size, char const* name, size_t nameSize)
{
    // Lengths must agree first, so a mere prefix never matches; two empty texts are equal without
    // their pointers being read.
    return size == nameSize && (size == 0 || strncasecmp(data, name, size) == 0);
}

struct DefaultName {
    char const* main;
    char const* sub;
    char const* name;
};

DefaultName const defaultNames[] = {
    {"text", "html", "index.html"},
    {"text", "text", "index.txt"},
    {"image", "gif", "image.gif"},
    {"image", "jpg", "image.jpg"},
    {"image", "jpeg", "image.jpg"},
    {"image", "png", "image.png"},
    {"image", "svg+xml", "image.svg"},
    {"video", "avi", "video.avi"},
    {"video", "mp4", "video.mp4"},
    {"application", "x-zip-compressed", "compressed.zip"},
    {"application", "zip", "compressed.zip"},
    {"application", "gzip", "compressed.gz"},
};

} // namespace

// For "text/html; charset=utf-8" the slash at offset 4 puts the subtype at 5, the length becomes
// 9, and the end is 10, just past the semicolon. Leading white space counts towards the end but
// not the length.
char const* ContentType::Type::read(char const* text, size_t size, Type& type) noexcept
{
    size_t at = 0;
    while (at < size && isSpace(text[at])) ++at;
    if (at == size) return "no maintype in content-type";
    type._start = text + at;
    bool semicolon = false;
    for (; at < size; ++at) {
        auto const byte = static_cast<unsigned char>(text[at]);
        if (byte == ';') {
            semicolon = true;
            ++at;
            break;
        }
        if (byte == '/') {
            // A subtype pointer that is already set doubles as the mark that a slash was seen.
            if (type._subtype != nullptr) return "only one slash can be used in a content-type";
            type._subtype = text + at + 1;
        } else if (byte >= 0x7F || byte <= 0x20) {
            // Not ASCII, white space or a control byte.
            return "invalid content-type";
        }
        ++type._length;
    }
    type._end = at;
    // With nothing after the slash, the subtype starts exactly where the type ends: "text/" is
    // refused, "text/;" is accepted.
    if (type._subtype == nullptr || (type._subtype == type._start + type._length && !semicolon)) {
        return "no subtype in content-type";
    }
    return nullptr;
}

ContentType::Type::Type(char const* text, size_t size)
{
    if (char const* failure = read(text, size, *this)) throw std::runtime_error(failure);
}

std::optional<ContentType::Type> ContentType::Type::parse(char const* text, size_t size) noexcept
{
    // On failure this may be partly filled, so it is dropped and never returned.
    Type type;
    if (read(text, size, type) != nullptr) return std::nullopt;
    return type;
}

bool ContentType::Type::main(char const* name) const
{
    if (name == nullptr) return false;
    // The slash sits one byte before the subtype: in "text/html" that is 5 - 1 = 4 bytes of main
    // type. This relies on a successful read(), which guarantees a slash.
    return same(_start, static_cast<size_t>(_subtype - 1 - _start), name, std::strlen(name));
}

bool ContentType::Type::sub(char const* name) const
{
    if (name == nullptr) return false;
    return same(_subtype, subtypeLength(), name, std::strlen(name));
}

bool ContentType::Type::equals(char const* name) const
{
    if (name == nullptr) return false;
    return same(_start, _length, name, std::strlen(name));
}

bool ContentType::Type::equals(std::string const& name) const
{
    return same(_start, _length, name.data(), name.size());
}

// The text must be the one the type was read from, because end() is an offset into it.
ContentType::ContentType(Type const& type, char const* text, size_t size)
    : _type(type), _params(text + _type.end(), size - _type.end(), true)
{
}

ContentType::ContentType(char const* text, size_t size, bool strict) : ContentType(Type(text, size), text, size)
{
    // Checked only after the parameters are parsed, as the boundary is one of them.
    if (strict && missesBoundary()) {
        throw std::runtime_error("boundary missing for content-type: " + std::string(text, size));
    }
}

std::optional<ContentType> ContentType::parse(char const* text, size_t size, bool strict)
{
    std::optional<Type> const type = Type::parse(text, size);
    if (!type) return std::nullopt;
    ContentType value(*type, text, size);
    if (strict && value.missesBoundary()) return std::nullopt;
    return value;
}

bool ContentType::missesBoundary() const
{
    return _type.main("multipart") && !_params.parameter("boundary");
}

char const* ContentType::defaultName() const
{
    for (DefaultName const& known : defaultNames) {
        if (_type.main(known.main) && _type.sub(known.sub)) return known.name;
    }
    return nullptr;
}

size_t ContentType::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    size_t total = out->append(_type.start(), _type.length(), stable);
    return total + _params.encode(caps, out, stable);
}

size_t ContentType::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t total = wrap.append(_type.start(), _type.length(), stable);
    // The cast selects the LineLength overload although wrap is a WordWrap.
    total += _params.encode(caps, static_cast<Filter::LineLength*>(&wrap), stable);
    // The wrapper is local, so it is flushed before it goes away, and what that writes counts
    // towards the total.
    return total + wrap.flush();
}

} // namespace Quillmere::Mime
