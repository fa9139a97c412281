/*
 * Builds an entity by reading its header and then the body from where the header block ended, and
 * can adapt it to a narrower channel. The body is tied to the header beside it, so each
 * constructor passes its own header's address. Changing the encoding field is therefore enough:
 * fix() decides whether that may happen and repair() does it.
 */
#include "mime/object.h"

#include "mime/part.h"

#include <cstring>

namespace Quillmere::Mime {

namespace {

// The header block of a part; none for a part without text.
Object::ExtHeader readHeader(Part const& part)
{
    // Reading a header from no text throws, so an empty part gets the default header instead.
    if (part.delimiter() == 0) return Object::ExtHeader();
    return Object::ExtHeader(part.data(), part.delimiter());
}

} // namespace

Object::ExtHeader::ExtHeader(char const* data, size_t size) : _length(parse(data, size)) {}

Object::ExtHeader::ExtHeader(char const* text) : _length(parse(text)) {}

void Object::ExtBody::assign(char const* data, size_t size, ContentTransferEncoding const& encoding)
{
    _data = data;
    _size = size;
    _encoding = encoding;
    _parts.clear();
    _preamble.reset();
    _epilogue.reset();
    _delimited = false;
}

Object::Object() : _body(&_header, nullptr, 0) {}

// The header is initialized before the body, which needs its length: with 100 bytes before the
// delimiter and a 40-byte header block, the body views the last 60.
Object::Object(Part const& part)
    : _header(readHeader(part)),
      _body(&_header, part.data() + _header.length(), part.delimiter() - _header.length()),
      _boundary(part)
{
}

Object::Object(char const* data, size_t size) : Object(Part(data, size)) {}

Object::Object(Object const& other) : Encodable(other), _header(other._header), _body(&_header, other._body) {}

Object::Object(Object&& other) : Encodable(other), _header(other._header), _body(&_header, std::move(other._body)) {}

Object::Object(Body const& body) : _body(&_header, body) {}

Object::Object(Body&& body) : _body(&_header, std::move(body)) {}

Object::~Object() = default;

size_t Object::encode(Capabilities const& caps, Filter::Result* result, bool stable) const
{
    size_t total = _header.encode(caps, result, stable);
    return total + _body.encode(caps, result, stable);
}

bool Object::encodable(Capabilities const& caps) const
{
    return caps.eightbit || _body.encodable(caps);
}

void Object::clear()
{
    // The length belongs to the derived class, so it is reset apart from the header's own clear().
    _header._length = 0;
    _header.clear();
    _body.clear();
    _boundary = Boundary();
}

void Object::repair(Capabilities const& caps)
{
    if (_header.multipart()) {
        for (auto const& part : _body.parts()) part->repair(caps);
        return;
    }
    switch (ContentTransferEncoding::extract(_header)) {
    case ContentTransferEncoding::SevenBit:
        if (_header.eightbit() || _body.eightbit()) _header.set("Content-Transfer-Encoding", "quoted-printable");
        break;
    case ContentTransferEncoding::EightBit:
        _header.set("Content-Transfer-Encoding", "quoted-printable");
        break;
    case ContentTransferEncoding::Binary:
        _header.set("Content-Transfer-Encoding", "base64");
        break;
    default:
        break;
    }
}

bool Object::fix(Capabilities const& caps)
{
    if (encodable(caps)) return true;
    // Tested after encodable(), so a signed entity that already fits still succeeds. Only this
    // entity's own header is searched, not those of its parts.
    if (_header.contains("dkim-signature")) return false;
    repair(caps);
    return true;
}

} // namespace Quillmere::Mime
