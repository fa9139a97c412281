#pragma once

#include "mime/headerfield.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The value of a Content-ID field: an identifier in angle brackets
// ("<...@...>"), by which HTML refers to an embedded part as "cid:...".
//
// A new identifier is 24 bytes in base64 (32 characters) in angle
// brackets, with "@" in place of the character at index 19. of() derives
// the bytes from a name (the document engine names a picture by its
// address): the same name always gives the same identifier, so that the
// HTML and the part agree and a picture shown in several places is one
// part, and different names give different identifiers (the first 24 bytes
// of the name's SHA-256). The older form derives them from a 32-bit seed
// (six numbers of a Mersenne Twister seeded with the low 32 bits); seeds
// are few enough that two names hashed to seeds can meet, which would make
// one picture stand in for another.
//
// Owns its text. Intentionally copyable. cid() fills a cache on its first
// call, so an object whose cid() may still be called for the first time is
// not to be shared between threads.

namespace Quillmere::Mime {

class ContentID : public HeaderField {
public:
    // A new identifier from `seed` (see above). Throws std::runtime_error
    // when OpenSSL, which makes the base64, cannot be loaded.
    explicit ContentID(unsigned long seed);

    // The identifier of `name` (see above). Throws as the seed form.
    static ContentID of(std::string_view name);

    // Reads the identifier of a field value: white space skipped, then "<"
    // up to the first ">" (both kept); anything after it is ignored. Throws
    // std::runtime_error "Invalid content-id: " and the text when there is
    // no "<" first, no ">" after it, or only white space.
    ContentID(char const* text, size_t size);

    // The checking form: the identifier, or nothing where the constructor
    // throws. Throws nothing but std::bad_alloc.
    static std::optional<ContentID> parse(char const* text, size_t size);

    ContentID(ContentID const&) = default;
    ContentID& operator=(ContentID const&) = default;
    ~ContentID() override = default;

    // The identifier with its angle brackets.
    std::string const& id() const { return _id; }

    // "cid:" and the identifier without its brackets. Throws
    // std::out_of_range for an empty identifier.
    std::string const& cid() const;

    // Same identifier.
    bool operator==(ContentID const& other) const { return _id == other._id; }

    using Encodable::encode;

    // The identifier.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The identifier through a WordWrap of its own, so that it goes to the
    // next line when it does not fit on this one.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // False where 8-bit text is not allowed and the identifier holds a
    // byte of 0x80 or above (only one read from a text can).
    bool encodable(Capabilities const& caps) const override;

private:
    // The identifier of these 24 bytes.
    explicit ContentID(std::array<unsigned char, 24> const& bytes);

    // An identifier already read, angle brackets included.
    explicit ContentID(std::string id) : _id(std::move(id)) {}

    // Reads a field value's identifier into `id`: false where the text
    // constructor throws.
    static bool read(char const* text, size_t size, std::string& id);

    std::string _id;
    mutable std::string _cid;
};

} // namespace Quillmere::Mime
