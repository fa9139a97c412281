#pragma once

// A cursor over the members of a container value (Value::iterator()).
//
// A fresh iterator stands on the first entry, or is already past the end for
// an empty container. key() and value() may only be called while valid().
// An iterator is owned by whoever asked for it and is used by one thread at a
// time. Not copyable.

namespace Karvolin {

class VariantValue;

class Iterator {
public:
    Iterator() = default;
    Iterator(Iterator const&) = delete;
    Iterator& operator=(Iterator const&) = delete;
    virtual ~Iterator() = default;

    // True while the cursor stands on an entry.
    virtual bool valid() const = 0;

    // Advances to the next entry. REQUIRES: valid().
    virtual void next() = 0;

    // The entry's value (shared). REQUIRES: valid().
    virtual VariantValue value() const = 0;

    // The entry's key: the text key of a map, the 0-based position in a list.
    // REQUIRES: valid().
    virtual VariantValue key() const = 0;
};

} // namespace Karvolin
