#include "magic/mimetype.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace Quillmere::Magic {

namespace {

// Types that libmagic cannot tell from the bytes: scripts and stylesheets read
// as plain text to it.
char const* filename2type(char const* filename)
{
    if (filename == nullptr) return nullptr;
    char const* extension = std::strrchr(filename, '.');
    if (extension == nullptr) return nullptr;

    static constexpr struct {
        char const* extension;
        char const* type;
    } table[] = {
        {".js", "text/javascript"},
        {".html", "text/html"},
        {".css", "text/css"},
    };
    for (auto const& entry : table) {
        if (strcasecmp(extension, entry.extension) == 0) return entry.type;
    }
    return nullptr;
}

// Whether [begin, end) is a media type: a token, '/', a token (RFC 2045).
bool isMediaType(char const* begin, char const* end)
{
    auto token = [](char c) {
        return c > ' ' && c < 127 && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
    };
    char const* slash = std::find(begin, end, '/');
    if (slash == begin || slash == end || slash + 1 == end) return false;
    return std::all_of(begin, slash, token) && std::all_of(slash + 1, end, token);
}

} // namespace

MimeType::MimeType(Cookie& cookie, char const* filename)
{
    char const* type = filename2type(filename);
    assign(type != nullptr ? type : cookie.file(filename));
}

MimeType::MimeType(Cookie& cookie, int fd)
{
    assign(cookie.descriptor(fd));
}

MimeType::MimeType(Cookie& cookie, char const* data, std::size_t size)
{
    assign(cookie.buffer(data, size));
}

MimeType::MimeType(Cookie& cookie, char const* filename, void const* data, std::size_t size)
{
    char const* type = filename2type(filename);
    assign(type != nullptr ? type : cookie.buffer(data, size));
}

void MimeType::assign(char const* text)
{
    static constexpr char fallback[] = "application/octet-stream";
    if (text == nullptr) {
        _type = fallback;
        return;
    }
    // An answer without parameters is kept whole; one with parameters loses
    // them and the white space before them.
    char const* semicolon = std::strchr(text, ';');
    char const* end = semicolon != nullptr ? semicolon : text + std::strlen(text);
    char const* last = end;
    while (last > text && std::isspace(static_cast<unsigned char>(last[-1]))) --last;
    if (semicolon != nullptr) end = last;

    // Without MAGIC_ERROR libmagic answers a file it cannot open with a text
    // such as "cannot open `/path' (No such file or directory)": that is no
    // type, and must not reach a header (nor show a server path to a peer).
    if (!isMediaType(text, last)) {
        _type = fallback;
        return;
    }
    _type.assign(text, end);
}

} // namespace Quillmere::Magic
