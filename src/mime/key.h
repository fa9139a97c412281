#pragma once

#include "mime/istring.h"

#include <initializer_list>

// The name of a header field, compared ignoring ASCII case.
//
// Owns nothing; see String for the life of the viewed text. A value:
// intentionally copyable.

namespace Quillmere::Mime {

class Key : public IString {
public:
    Key() = default;

    // Views `size` bytes at `data`. REQUIRES: as for String.
    Key(char const* data, size_t size) : IString(data, size) {}

    // Views a NUL-terminated name (a null pointer views nothing).
    explicit Key(char const* name);

    Key(Key const&) = default;
    Key& operator=(Key const&) = default;
    ~Key() override = default;

    // True when the key equals one of the NUL-terminated `names` (same
    // length, ASCII case ignored); false for an empty list.
    bool matches(std::initializer_list<char const*> names) const;

    // True for the eight fields that carry address lists with groups: to,
    // cc, bcc, reply-to and their resent- forms.
    bool containsTargets() const;
};

} // namespace Quillmere::Mime
