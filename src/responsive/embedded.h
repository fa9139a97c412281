#pragma once

#include "responsive/embeddeditem.h"

#include <memory>
#include <vector>

// The embedded items of a document, in document order: what "embedded"
// gives (see EmbeddedItem::create; elements of neither kind are left out
// without a word), or the personalised copies of another list.
//
// Ownership: shares the items. A value: intentionally copyable (copies
// share the items). One thread at a time.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class Embedded {
public:
    // No items.
    Embedded() = default;

    // The items of the array `json` (anything else gives none).
    Embedded(Version const& version, JSON::Value const& json);

    // The copies of `source`'s items for the recipient of `data`.
    // REQUIRES: data, when given, outlives the copies.
    Embedded(Embedded const& source, Karvolin::Data const* data);

    Embedded(Embedded const&) = default;
    Embedded& operator=(Embedded const&) = default;
    virtual ~Embedded() = default;

    // Compiles every item: true when all compiled. Without `tolerate` the
    // first failure throws (see EmbeddedItem::compile).
    bool compile(bool tolerate) const;

    // The items, in document order.
    std::vector<std::shared_ptr<EmbeddedItem const>> items;
};

} // namespace Quillmere::Responsive
