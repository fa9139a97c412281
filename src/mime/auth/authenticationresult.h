#pragma once

#include "mime/auth/authenticationproperty.h"
#include "mime/encodable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One result of an Authentication-Results field (RFC 8601 "resinfo"): the
// method and its optional version, the result word, an optional reason and
// the properties, as in "; dkim=pass reason=\"good\" header.d=example.org".
//
// Reading (from field text, which starts at the result's ";"): white space
// and comments are taken between all pieces. The method may carry a
// version after "/" (at least one digit). The keyword "reason" right after
// the result word takes "=" and a value; when that value is itself followed
// by "=", it was the start of a property, and the reason stays empty. A
// longer keyword ("reasons.x=y") or "reason" followed by "." ("reason.x=y")
// is a property's type. Then properties are read up to the next result's
// ";". A property that does not read:
//   strict   fails the result ("malformed authentication result"), unless
//            it stands right at a ";";
//   lenient  is skipped up to the next white space (over comments and
//            quoted strings), unless a ";" comes first, which ends the
//            result.
// Errors are std::runtime_error: "missing ;", "missing =", "No method
// version number provided, while a '/' is present.", those of
// AuthenticationKeyword and AuthenticationValue, "malformed authentication
// result", and std::out_of_range "stoi" for a version too large.
//
// Writing: "; ", the method, "/" and the version when it is not 1, "=",
// the result word, " reason=" and the reason (without CR, LF and NUL bytes;
// bare when it is made of parameter characters, else quoted) when that
// leaves any text, then a blank and each property (a property that writes
// nothing gets no blank either).
//
// Owns its texts and properties. Intentionally copyable. Mutable through
// reason() and append(), so one thread at a time while it is changed.

namespace Quillmere::Mime {

class AuthenticationResult : public Encodable {
public:
    // Reads a result at the start of `size` bytes at `data` (see above).
    AuthenticationResult(char const* data, size_t size, bool strict);

    // A result of `method` with the result word `result`: version 1, no
    // reason, no properties. A null text counts as empty.
    AuthenticationResult(char const* method, char const* result);

    AuthenticationResult(AuthenticationResult const&) = default;
    AuthenticationResult& operator=(AuthenticationResult const&) = default;
    AuthenticationResult(AuthenticationResult&&) = default;
    AuthenticationResult& operator=(AuthenticationResult&&) = default;
    ~AuthenticationResult() override = default;

    // The bytes the reading constructor took, up to the next result's ";"
    // or the end.
    size_t consumed() const { return _consumed; }

    std::string const& method() const { return _method; }
    int32_t version() const { return _version; }
    std::string const& result() const { return _result; }
    std::string const& reason() const { return _reason; }
    std::vector<AuthenticationProperty> const& properties() const { return _properties; }

    // The text() of the first property whose type, "." and name equal
    // `name` (ASCII case ignored, same length), or empty_string().
    std::string const& operator[](char const* name) const;

    // Sets the reason (empty: none).
    void reason(std::string reason) { _reason = std::move(reason); }

    // Adds a property after the others.
    void append(AuthenticationProperty property) { _properties.push_back(std::move(property)); }

    using Encodable::encode;

    // Writes the result (see above).
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, flushed at the end.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // The same into the caller's WordWrap, so that it may fold at the
    // blanks between the pieces.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

private:
    size_t write(Capabilities const& caps, Filter::Result* out, Filter::WordWrap* wrap, bool stable) const;

    size_t _consumed = 0;
    std::string _method;
    int32_t _version = 1;
    std::string _result;
    std::string _reason;
    std::vector<AuthenticationProperty> _properties;
};

} // namespace Quillmere::Mime
