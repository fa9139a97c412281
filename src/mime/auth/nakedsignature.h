#pragma once

#include <cstddef>
#include <string>

// The value of a signature field with the value of its b= tag left out, as
// the signed text holds it (RFC 6376 section 3.7): everything is copied
// except the bytes from the "=" of the tag "b" up to the next ";" (or the
// end). White space around the tag name and the "=" is allowed, as in any
// tag list; the white space and folds after the "=" go with the value.
// Other tags, bh= among them, are copied whole.
//
// Owns its text. A value: intentionally copyable; immutable.

namespace Quillmere::Mime {

class NakedSignature {
public:
    // Blanks the b= value of `size` bytes at `value`. Never throws for bad
    // text: what is not a tag is copied.
    NakedSignature(char const* value, size_t size);

    NakedSignature(NakedSignature const&) = default;
    NakedSignature& operator=(NakedSignature const&) = default;
    virtual ~NakedSignature() = default;

    // The value without the b= value.
    std::string const& value() const { return _value; }

private:
    std::string _value;
};

} // namespace Quillmere::Mime
