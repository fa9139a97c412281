#pragma once

#include "mime/auth/dkimsignature.h"

#include <cstddef>
#include <memory>
#include <vector>

// The DKIM-Signature fields of one MIME entity, read (strict) from its
// header in header order; fields that do not read are left out. The
// Authentication-Results writer walks the list.
//
// Owns the signatures it read; they keep no reference to the entity. Not
// copyable (it owns its signatures), movable. Not thread-safe.

namespace Quillmere::Mime {

class Object;

class DkimSignatures {
public:
    using List = std::vector<std::unique_ptr<DkimSignature>>;

    // Reads every field of `object`'s header named "DKIM-Signature" (ASCII
    // case ignored). Never throws for a field that does not read.
    explicit DkimSignatures(Object const& object);

    DkimSignatures(DkimSignatures const&) = delete;
    DkimSignatures& operator=(DkimSignatures const&) = delete;
    DkimSignatures(DkimSignatures&&) = default;
    DkimSignatures& operator=(DkimSignatures&&) = default;
    virtual ~DkimSignatures() = default;

    // The signatures in header order.
    List const& signatures() const { return _signatures; }
    List::const_iterator begin() const { return _signatures.begin(); }
    List::const_iterator end() const { return _signatures.end(); }
    size_t size() const { return _signatures.size(); }
    bool empty() const { return _signatures.empty(); }

    // The signature at `index`. REQUIRES: index < size().
    DkimSignature const& operator[](size_t index) const { return *_signatures[index]; }

private:
    List _signatures;
};

} // namespace Quillmere::Mime
