/*
 * Turns the text of a transfer encoding field into a small integer code and back into its name,
 * with one table serving both directions. Construction from plain text goes through parse(), which
 * throws on an unknown name, while construction from a header or an object goes through extract(),
 * which falls back to 7bit. Both rest on lookup(), so they accept the same spellings.
 */
#include "mime/contenttransferencoding.h"

#include "mime/header.h"
#include "mime/object.h"

#include "filter/result.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

// The index is the code, so the order must match the Code enumerators.
char const* const names[] = {"quoted-printable", "base64", "8bit", "7bit", "binary"};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// A null name is read as an empty value, which matches no name and so throws.
ContentTransferEncoding::ContentTransferEncoding(char const* name)
    : _code(parse(name, name == nullptr ? 0 : std::strlen(name)))
{
}

ContentTransferEncoding::ContentTransferEncoding(char const* data, size_t size) : _code(parse(data, size)) {}

ContentTransferEncoding::ContentTransferEncoding(Header const& header) : _code(extract(header)) {}

ContentTransferEncoding::ContentTransferEncoding(Header const* header) : _code(extract(*header)) {}

ContentTransferEncoding::ContentTransferEncoding(Object const& object) : _code(extract(object.header())) {}

char const* ContentTransferEncoding::name() const
{
    // The constructor from an int takes unchecked codes, so the range is tested before indexing.
    return _code >= 0 && _code < 5 ? names[_code] : "unknown";
}

bool ContentTransferEncoding::equals(char const* value, size_t valueSize, char const* name, size_t nameSize)
{
    // The length test comes first, which keeps the comparison inside a value that need not be
    // null-terminated.
    if (valueSize < nameSize || strncasecmp(value, name, nameSize) != 0) return false;
    // "base64 \r\n" passes as base64; "base64x" fails at the "x".
    for (size_t i = nameSize; i < valueSize; ++i) {
        if (!isSpace(value[i])) return false;
    }
    return true;
}

int ContentTransferEncoding::lookup(char const* data, size_t size)
{
    size_t at = 0;
    while (at < size && isSpace(data[at])) ++at;
    for (int code = 0; code < 5; ++code) {
        if (equals(data + at, size - at, names[code], std::strlen(names[code]))) return code;
    }
    return -1;
}

int ContentTransferEncoding::parse(char const* data, size_t size)
{
    int const code = lookup(data, size);
    if (code < 0) throw std::runtime_error("unknown transfer encoding");
    return code;
}

int ContentTransferEncoding::extract(Header const& header)
{
    // Most parts carry no such field: answered without raising and
    // catching an exception for each of them.
    Value const& value = header.get("content-transfer-encoding");
    int const code = lookup(value.data(), value.size());
    return code < 0 ? SevenBit : code;
}

size_t ContentTransferEncoding::encode(Capabilities const&, Filter::Result* out, bool) const
{
    // The names are literals: stable whatever the object's own life.
    char const* text = name();
    return out->append(text, std::strlen(text), true);
}

} // namespace Quillmere::Mime
