#pragma once

#include "responsive/dkimkey.h"

#include <vector>

// The DKIM signing keys of a document, in document order: one entry for a
// "dkim" object, one per element for a "dkim" array (every element, of any
// type: an entry that cannot sign stays in the list, to be reported by the
// message build), none for anything else.
//
// Immutable; intentionally copyable (copies share the keys). One thread at
// a time.

namespace Quillmere::Responsive {

class DkimKeys {
public:
    // No keys.
    DkimKeys() = default;

    // Reads the member "dkim" of a document (`value` is that member).
    explicit DkimKeys(JSON::Value const& value);

    DkimKeys(DkimKeys const&) = default;
    DkimKeys& operator=(DkimKeys const&) = default;
    virtual ~DkimKeys();

    // The entries in document order.
    std::vector<DkimKey> const& keys() const { return _keys; }
    std::vector<DkimKey>::const_iterator begin() const { return _keys.begin(); }
    std::vector<DkimKey>::const_iterator end() const { return _keys.end(); }
    size_t size() const { return _keys.size(); }

private:
    std::vector<DkimKey> _keys;
};

} // namespace Quillmere::Responsive
