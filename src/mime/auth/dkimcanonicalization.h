#pragma once

// The c= setting of a DKIM signature (RFC 6376 section 3.4): simple or
// relaxed canonicalization, once for the header and once for the body. The
// algorithms themselves belong to the canonical header and body texts.
//
// A plain value with public fields: intentionally copyable; immutable in
// use, so any thread may read one.

namespace Quillmere::Mime {

class Canonicalization {
public:
    // Simple header and simple body, the default of RFC 6376.
    Canonicalization() = default;

    // The two settings: true for simple, false for relaxed.
    Canonicalization(bool simpleHeader, bool simpleBody) : simpleHeader(simpleHeader), simpleBody(simpleBody) {}

    Canonicalization(Canonicalization const&) = default;
    Canonicalization& operator=(Canonicalization const&) = default;
    virtual ~Canonicalization() = default;

    // The c= text: the header part, "/", the body part ("relaxed/simple").
    char const* text() const;

    // True for simple, false for relaxed header canonicalization.
    bool simpleHeader = true;

    // True for simple, false for relaxed body canonicalization.
    bool simpleBody = true;
};

} // namespace Quillmere::Mime
