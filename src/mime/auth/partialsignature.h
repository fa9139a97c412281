#pragma once

#include <cstddef>
#include <string>

// The b= value of a signature the signer makes: the RSA signature of the
// signed text with the key's algorithm, written base64 and cut into pieces
// joined by single spaces (the first of `first` characters, then 74 at a
// time), so that the folded field carries each piece on a line of its own.
//
// Owns its text. A value: intentionally copyable; immutable.

namespace Quillmere::Mime {

class DkimKey;

class PartialSignature {
public:
    // Signs `data` with `key`. Throws std::runtime_error for an algorithm
    // the key cannot name a digest for, OpenSSL::Exception "unknown digest"
    // or with the library's reason when a step of the signing fails, and
    // the binding's errors. A failed base64 write leaves the value empty.
    PartialSignature(DkimKey const& key, std::string const& data, size_t first);

    PartialSignature(PartialSignature const&) = default;
    PartialSignature& operator=(PartialSignature const&) = default;
    virtual ~PartialSignature() = default;

    // The pieces, joined by single spaces.
    std::string const& value() const { return _value; }

    // Cuts `text` into a first piece of `first` characters (none for 0)
    // and then pieces of 74, joined by single spaces.
    static std::string cut(std::string const& text, size_t first);

private:
    std::string _value;
};

} // namespace Quillmere::Mime
