/*
 * Sends a body through a CanonicalizeBody stage into _canonical, then keeps a pointer to the
 * joined text and its size. The constructors differ in where the bytes come from: the body's
 * encode(), the text the body was read from, or pieces written earlier. received() decides whether
 * the text as read may be used, by checking that the parsed pieces still cover it without a gap,
 * and calls itself for the body of each part.
 */
#include "mime/auth/canonicalizedbody.h"

#include "mime/auth/canonicalizebody.h"
#include "mime/body.h"
#include "mime/contenttransferencoding.h"
#include "mime/header.h"
#include "mime/object.h"

namespace Quillmere::Mime {

namespace {

// Whether the header lines of a part lie inside its header block, which
// starts at `start`: a field set after reading points at a kept text.
bool headerInside(Header const& header, char const* start, size_t length)
{
    for (size_t i = 0; i < header.size(); ++i) {
        Line const& line = header[i];
        if (line.data() < start || line.data() + line.size() > start + length) return false;
    }
    return true;
}

} // namespace

CanonicalizedBody::CanonicalizedBody(Capabilities const& capabilities, Body const& body, bool simple)
{
    {
        // The inner scope destroys the stage before the text is joined, because its destructor
        // writes the closing CR LF.
        CanonicalizeBody stage(&_canonical, simple);
        body.encode(capabilities, static_cast<Filter::Result*>(&stage), true);
    }
    // When this gives null, _data keeps its empty string and _size its 0, so callers still get a
    // pointer they can read from.
    if (char const* joined = _canonical.data()) {
        _data = joined;
        _size = _canonical.size();
    }
}

CanonicalizedBody::CanonicalizedBody(Capabilities const& capabilities, Body const& body, bool simple, bool received)
{
    {
        CanonicalizeBody stage(&_canonical, simple);
        if (received && CanonicalizedBody::received(body)) {
            if (body.size() > 0) stage.append(body.data(), body.size(), true);
        } else {
            body.encode(capabilities, static_cast<Filter::Result*>(&stage), true);
        }
    }
    if (char const* joined = _canonical.data()) {
        _data = joined;
        _size = _canonical.size();
    }
}

CanonicalizedBody::CanonicalizedBody(Filter::Memory const& written, bool simple)
{
    {
        CanonicalizeBody stage(&_canonical, simple);
        // The pieces stay where they are for as long as this object lives.
        for (Filter::Memory::Buffer const& piece : written.buffers()) stage.append(piece.data(), piece.size(), true);
    }
    if (char const* joined = _canonical.data()) {
        _data = joined;
        _size = _canonical.size();
    }
}

bool CanonicalizedBody::received(Body const& body)
{
    Header const* header = body.header();
    if (header == nullptr) return false;
    if (!header->multipart()) {
        return body.parts().empty() && body.preamble().size() == 0 && body.epilogue().size() == 0 &&
               body.encoding() == ContentTransferEncoding(ContentTransferEncoding::extract(*header));
    }
    // A multipart body read from text: its pieces tile that text.
    if (body.size() == 0) return false;
    char const* cursor = body.data();
    char const* const end = body.data() + body.size();
    // A piece must start exactly where the one before it ended and fit into what is left; an empty
    // piece passes wherever it points. After a preamble of 10 bytes and a boundary of 8 the cursor
    // is at 18, so a part with a 20-byte header must have its body at offset 38.
    auto const take = [&cursor, end](char const* data, size_t size) {
        if (size == 0) return true;
        if (data != cursor || size > static_cast<size_t>(end - cursor)) return false;
        cursor += size;
        return true;
    };
    Preamble const& preamble = body.preamble();
    if (!take(preamble.data(), preamble.size()) ||
        !take(preamble.boundary().data(), preamble.boundary().size())) {
        return false;
    }
    // Only the last part may lack its delimiter line (the text ended first).
    size_t index = 0;
    for (auto const& part : body.parts()) {
        ++index;
        if (!part) return false;
        Object::ExtHeader const& partHeader = part->header();
        Body const& partBody = part->body();
        // Ensures that stepping back over the header stays inside this body's text. The order test
        // comes before the subtraction, whose negative result would turn into a huge size_t.
        if (partBody.data() == nullptr || partBody.data() < body.data() ||
            static_cast<size_t>(partBody.data() - body.data()) < partHeader.length()) {
            return false;
        }
        char const* start = partBody.data() - partHeader.length();
        if (!headerInside(partHeader, start, partHeader.length()) || !take(start, partHeader.length()) ||
            !take(partBody.data(), partBody.size()) || !received(partBody)) {
            return false;
        }
        Boundary const& boundary = part->boundary();
        if (boundary.empty() && index != body.parts().size()) return false;
        if (!take(boundary.data(), boundary.size())) return false;
    }
    Epilogue const& epilogue = body.epilogue();
    if (!take(epilogue.data(), epilogue.size())) return false;
    // Text left after the epilogue belongs to no piece, so the body does not count as received.
    return cursor == end;
}

} // namespace Quillmere::Mime
