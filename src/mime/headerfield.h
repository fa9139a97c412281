#pragma once

#include "mime/encodable.h"

// The base of every structured header value: the classes that can stand as
// the value of a header field (content fields, dates, identifiers, address
// lists, authentication fields). It adds nothing to Encodable; the header
// container takes one when a field is set from an object instead of text.

namespace Quillmere::Mime {

class HeaderField : public Encodable {
public:
    ~HeaderField() override = default;
};

} // namespace Quillmere::Mime
