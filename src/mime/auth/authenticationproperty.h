#pragma once

#include "mime/encodable.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One property of an Authentication-Results result (RFC 8601 "propspec"):
// a property type (smtp, header, body, policy, ...), a property name
// (mailfrom, helo, i, d, b, from, ...) and a value, as in
// "smtp.mailfrom=sender@example.net".
//
// The value is classified by its form, and kept in the members that form
// has:
//   kind 2  an address ("local@domain"): local() and domain();
//   kind 3  "@" and a domain: domain();
//   kind 4  a domain ("example.net", letters, digits, "-" and dots, with
//           at least one dot inside): domain();
//   kind 1  any other value (a token, or the content of a quoted string):
//           value();
//   kind 0  not set.
// text() is the value as one text: the value (kind 1), the local part, "@"
// and the domain (kind 2; the local part quoted when it is not a plain
// dot-atom), "@" and the domain (kind 3), or the domain (kind 4).
//
// Reading (from field text): white space and comments, the type, ".", the
// name, "=" (each with white space and comments around it), then the value
// leniently: a kind 1 value must be followed by ";", white space, a comment
// or the end ("not parsable as value"), and an "@" that no domain follows
// ("user@", "@host") does not read. Classifying strictly (the form with
// three texts) takes the whole value: a text that is neither a whole
// address nor a whole (at-)domain is a kind 1 value as it stands.
//
// Writing: the type, ".", the name, "=" and the value as text() gives it,
// without CR, LF and NUL bytes (AuthenticationText::writable); kind 1
// values bare only where they read back as the same kind 1 value: made of
// parameter characters, not ending in "." (a reader would take such a value,
// the blank and the next property as the local part of an address there)
// and not beginning with a domain ("r.e" would read back as a domain), else
// quoted; nothing at all when empty(). Owns its texts. Intentionally copyable. Immutable once made, so any number of threads may
// read and write the same property.

namespace Quillmere::Mime {

class AuthenticationProperty : public Encodable {
public:
    enum Kind : int32_t { Unset = 0, Plain = 1, Address = 2, AtDomain = 3, Domain = 4 };

    // A property of kind 0, which writes nothing.
    AuthenticationProperty() = default;

    // Reads a property at the start of `size` bytes at `data`; consumed()
    // tells where its value ended. Throws std::runtime_error "missing ." and
    // "missing =", the errors of AuthenticationKeyword for the type and the
    // name, and those of the lenient value reading ("Value requires at
    // least one valid character", "not parsable as value", an unfinished
    // quoted string or comment).
    AuthenticationProperty(char const* data, size_t size);

    // A property of the given type and name whose value is classified
    // strictly (see above). Never throws for the value.
    AuthenticationProperty(std::string ptype, std::string property, std::string value);

    AuthenticationProperty(AuthenticationProperty const&) = default;
    AuthenticationProperty& operator=(AuthenticationProperty const&) = default;
    AuthenticationProperty(AuthenticationProperty&&) = default;
    AuthenticationProperty& operator=(AuthenticationProperty&&) = default;
    ~AuthenticationProperty() override = default;

    // Classifies the value in `size` bytes at `data` and fills the value
    // members (see above); returns the bytes it took. Strict takes the
    // whole text; lenient reads what a value at the start is and throws as
    // the reading constructor does.
    size_t parse(char const* data, size_t size, bool strict);

    std::string const& ptype() const { return _ptype; }
    std::string const& property() const { return _property; }
    std::string const& value() const { return _value; }
    std::string const& local() const { return _local; }
    std::string const& domain() const { return _domain; }
    std::string const& text() const { return _text; }
    Kind kind() const { return _kind; }

    // True when the property writes nothing: kind 0, or a text that is
    // empty without the CR, LF and NUL bytes no header line can hold.
    bool empty() const;

    // The bytes taken by the reading constructor, up to the end of the
    // value.
    size_t consumed() const { return _consumed; }

    using Encodable::encode;

    // Writes the property (see above).
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, flushed at the end.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // The same into the caller's WordWrap, a quoted value as one word.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

private:
    size_t write(Filter::Result* out, Filter::WordWrap* wrap, bool stable) const;

    std::string _ptype;
    std::string _property;
    std::string _value;
    std::string _local;
    std::string _domain;
    std::string _text;
    size_t _consumed = 0;
    Kind _kind = Unset;
};

} // namespace Quillmere::Mime
