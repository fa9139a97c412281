/*
 * Walks the header once, files each ARC field by name into one of three position lists at the slot
 * of its instance, then looks for holes. The lists are resized together, so they share one length,
 * the highest instance seen. A fault throws out of the constructor, so a finished order has no -1
 * left in it.
 */
#include "mime/auth/arcsealorder.h"

#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/header.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

enum Kind { Results, Signature, Seal, None };

Kind kindOf(Key const& name)
{
    if (name.equals("arc-authentication-results", 26)) return Results;
    if (name.equals("arc-message-signature", 21)) return Signature;
    if (name.equals("arc-seal", 8)) return Seal;
    return None;
}

// The instance of an ARC field, read strictly with its own class.
int32_t instanceOf(Kind kind, Value const& value)
{
    switch (kind) {
    case Results:
        return ArcAuthenticationResults(value.data(), value.size()).instance();
    case Signature:
        return ArcMessageSignature(value.data(), value.size(), true).instance();
    default:
        return ArcSealSignature(value.data(), value.size(), true).instance();
    }
}

} // namespace

ArcSealOrder::ArcSealOrder(Header const& header) : _header(&header)
{
    for (size_t p = 0; p < header.size(); ++p) {
        Line const& line = header[p];
        Kind const kind = kindOf(line.key());
        if (kind == None) continue;
        int32_t const instance = instanceOf(kind, line.value());
        // Must precede the cast and the subtraction below: 0 would make count - 1 wrap around, and
        // a negative value would become a huge size.
        if (instance < 1 || instance > MaxInstance) {
            throw std::runtime_error("arc header contains invalid instance identifier");
        }
        auto const count = static_cast<size_t>(instance);
        // If instance 3 comes first, slots 0 to 2 are made and hold -1, meaning not yet seen; a
        // later instance 1 finds slot 0 ready.
        if (_seals.size() < count) {
            _results.resize(count, -1);
            _signatures.resize(count, -1);
            _seals.resize(count, -1);
        }
        std::vector<int32_t>& list = kind == Results ? _results : kind == Signature ? _signatures : _seals;
        if (list[count - 1] != -1) throw std::runtime_error("two arc headers have the same istance identifier");
        list[count - 1] = static_cast<int32_t>(p);
    }
    // Sets 1 and 3 alone leave slot 1 at -1, so this throws at k = 1.
    for (size_t k = 0; k < _seals.size(); ++k) {
        if (_results[k] == -1 || _signatures[k] == -1 || _seals[k] == -1) {
            throw std::runtime_error("we miss a header in the arc header set");
        }
    }
}

} // namespace Quillmere::Mime
