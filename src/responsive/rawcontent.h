#pragma once

#include <string>

// The bytes and the content type of a file that a document holds itself (a
// raw attachment or embedded item): "data", base64, decoded once when the
// document is read, and "type".
//
// The bytes: blanks and line breaks in "data" are dropped, so base64 in one
// line and base64 broken into lines both decode whole; a "data" that is no
// string gives no bytes, one that is not base64 whatever the decoder makes
// of it, possibly none.
//
// The type: the text of "type" when it is a string, any other non-null
// value's JSON text (5 gives "5"); without "type" (missing, null or the
// empty text) it is empty, and the type is detected from the bytes when the
// file is added to the message.
//
// Immutable; shared by an item and all its copies; safe to read from
// several threads. Not copyable.

namespace Quillmere::JSON {
class Value;
}

namespace Quillmere::Responsive {

class RawContent {
public:
    // Reads "data" and "type" of `json`. Throws std::runtime_error only
    // when OpenSSL, which decodes base64, cannot be loaded.
    explicit RawContent(JSON::Value const& json);
    RawContent(RawContent const&) = delete;
    RawContent& operator=(RawContent const&) = delete;
    virtual ~RawContent() = default;

    // The content type; empty when it is to be detected.
    std::string const& type() const { return _type; }

    // The type for the message: null when it is to be detected.
    char const* typeOrNull() const { return _type.empty() ? nullptr : _type.c_str(); }

    // The decoded bytes.
    std::string const& content() const { return _content; }

private:
    std::string _type;
    std::string _content;
};

} // namespace Quillmere::Responsive
