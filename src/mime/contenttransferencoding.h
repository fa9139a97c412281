#pragma once

#include "mime/headerfield.h"

#include <cstddef>

// The value of a Content-Transfer-Encoding field: one of the five transfer
// encodings of MIME, held as its code.
//
//   code  name
//   0     quoted-printable
//   1     base64
//   2     8bit
//   3     7bit (the default of a part without the field)
//   4     binary
//
// Any other code (only the program can make one) is written as "unknown".
// The field is always written on one line, so only the Result form of
// encode() is its own.
//
// A plain value: intentionally copyable; immutable, so any thread may read
// or write one.

namespace Quillmere::Filter {
class Result;
} // namespace Quillmere::Filter

namespace Quillmere::Mime {

class Header;
class Object;

class ContentTransferEncoding : public HeaderField {
public:
    // The codes by name.
    enum Code : int { QuotedPrintable = 0, Base64 = 1, EightBit = 2, SevenBit = 3, Binary = 4 };

    // The encoding with this code (not checked).
    // Implicit, so that a code can stand where an encoding is asked for.
    ContentTransferEncoding(int code) : _code(code) {}

    // Parses a field value (see parse()). Throws std::runtime_error
    // "unknown transfer encoding".
    explicit ContentTransferEncoding(char const* name);
    ContentTransferEncoding(char const* data, size_t size);

    // The encoding a header names (see extract()): 7bit when it names none
    // or one that does not parse. The object's form reads its header.
    explicit ContentTransferEncoding(Header const& header);
    explicit ContentTransferEncoding(Header const* header); // REQUIRES: not null
    explicit ContentTransferEncoding(Object const& object);

    ContentTransferEncoding(ContentTransferEncoding const&) = default;
    ContentTransferEncoding& operator=(ContentTransferEncoding const&) = default;
    ~ContentTransferEncoding() override = default;

    // The code.
    int code() const { return _code; }

    // The name written for the code, or "unknown".
    char const* name() const;

    // Same code.
    bool operator==(ContentTransferEncoding const& other) const { return _code == other._code; }

    // The code of a field value: white space skipped, then the first of the
    // five names (in the order of the table) that equals() accepts. Throws
    // std::runtime_error "unknown transfer encoding".
    static int parse(char const* data, size_t size);

    // True when the value begins with the name (ASCII case ignored) and
    // nothing but white space follows it in the value.
    static bool equals(char const* value, size_t valueSize, char const* name, size_t nameSize);

    // The code of the header's first Content-Transfer-Encoding field; 7bit
    // when there is none or it does not parse. Never throws.
    static int extract(Header const& header);

    using Encodable::encode;

    // The name of the code.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

private:
    // parse()'s code, or -1 where parse() throws.
    static int lookup(char const* data, size_t size);

    int _code;
};

} // namespace Quillmere::Mime
