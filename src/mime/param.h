#pragma once

#include "mime/encodable.h"
#include "mime/require.h"

#include <cstddef>
#include <string>

// One parameter of a Content-Type or Content-Disposition field: a key, "="
// and a value (RFC 2045, with the RFC 2231 extensions).
//
// Reading: the key may carry a section number ("name*0") and a star that
// marks an extended value ("name*=" or "name*0*="); the value is a token or
// a quoted string. An extended value that is not a section is decoded at
// once from its charset to UTF-8; sections keep their text until Params
// joins them.
//
// Writing chooses the value's form: a token when every byte may stand bare
// (RFC 2045 token characters: printable ASCII without the tspecials, the
// comma included, and without "*" and "'", which readers of a bare value
// take for RFC 2231 markers); a quoted string for other printable ASCII and
// for the empty value; an RFC 2231 extended value in UTF-8
// ("name*=utf-8''" and upper-case percent escapes) for anything else, and
// for a value that holds "=?", which readers would decode as an encoded
// word in the other forms.
// What is written is the value as the other header fields write text: each
// maximal subpart of an ill-formed UTF-8 sequence becomes U+FFFD
// (Filter::Utf8) and a CR that begins no CR LF becomes a blank; the stored
// value stays as it is. A value too long
// for its line is split into numbered continuations, one per line. Written
// into a WordWrap, each piece is one word that the wrap places but never
// breaks, so blanks inside a quoted value survive as they are.
//
// Ownership: a parsed parameter's key points into the parsed text, which
// must outlive it; a parameter made by the program keeps a copy of its name
// and value. Intentionally copyable; immutable while it is written, so
// several threads may write one.

namespace Quillmere::Filter {
class WordWrap;
} // namespace Quillmere::Filter

namespace Quillmere::Mime {

// The key of a parameter: the name proper and its RFC 2231 markers.
// Points into the text it was parsed from. A value: intentionally copyable.
class ParamKey {
public:
    // Parses the key at the start of `size` bytes at `data`: it ends at a
    // byte of 0x80 or above, a control byte, a tspecial, a blank or a tab,
    // or at the "=" after a section marker. A "*" that starts no valid
    // marker is a name byte. Throws std::runtime_error "invalid parameter
    // key" when no name byte comes first.
    ParamKey(char const* data, size_t size);

    ParamKey(ParamKey const&) = default;
    ParamKey& operator=(ParamKey const&) = default;
    virtual ~ParamKey() = default;

    // The start of the key text and the length of the name proper, without
    // the markers.
    char const* name() const { return _name; }
    size_t size() const { return _size; }

    // The key carries a section number; the value is RFC 2231 extended.
    bool section() const { return _section; }
    bool extended() const { return _extended; }

    // The section number (0 without one).
    size_t number() const { return _number; }

    // The bytes read: up to the "=" (not included) or the byte that ended
    // the key.
    size_t consumed() const { return _consumed; }

    // True when the name proper equals `size` bytes at `name`, ignoring ASCII
    // case.
    bool equals(char const* name, size_t size) const;

private:
    friend class Param;

    char const* _name;
    size_t _size = 0;
    bool _section = false;
    bool _extended = false;
    size_t _number = 0;
    size_t _consumed = 0;
};

// The value of a parameter as stored: unquoted, and for an extended value
// that is not a section decoded to UTF-8. A value: intentionally copyable.
class ParamValue {
public:
    // Parses the value at the start of `size` bytes at `data` for `key`: a
    // quoted string, or a token up to white space or ";". With `strict` a
    // token byte of 0x80 or above, a control byte (a tab or a line break
    // right after the token among them) or a tspecial other than ";" fails
    // it. Throws std::runtime_error "non-ascii character in parameter
    // value", "control character in parameter value", "invalid character
    // in parameter value", the errors of an unfinished quoted string, and
    // for an extended value "no charset found", "no language found" and
    // "Conversion not possible".
    ParamValue(ParamKey const& key, char const* data, size_t size, bool strict);

    // A value set by the program, stored as given.
    explicit ParamValue(std::string value) : _value(std::move(value)) {}

    ParamValue(ParamValue const&) = default;
    ParamValue& operator=(ParamValue const&) = default;
    virtual ~ParamValue() = default;

    // The value as stored.
    std::string const& value() const { return _value; }

    // The bytes read (0 for a value set by the program).
    size_t consumed() const { return _consumed; }

private:
    friend class Param;

    std::string _value;
    size_t _consumed = 0;
};

class Param : public Encodable {
public:
    // Parses one key, "=" and value at the start of `size` bytes at `data`.
    // Throws the errors of ParamKey and ParamValue, and std::runtime_error
    // "missing =" when the key is not followed by "=".
    Param(char const* data, size_t size, bool strict);

    // A parameter made by the program from a NUL-terminated name and `size`
    // bytes of value (or a string), both copied. Throws std::runtime_error
    // "invalid key" when the name is not a plain key, whole.
    Param(char const* name, char const* value, size_t size);
    Param(char const* name, std::string value);

    Param(Param const& other);
    Param& operator=(Param const& other);
    ~Param() override = default;

    ParamKey const& key() const { return _key; }
    ParamValue const& value() const { return _value; }

    // The bytes read: key, "=" and value.
    size_t consumed() const { return _key.consumed() + Require::consumed() + _value.consumed(); }

    // Replaces the stored value.
    void assign(std::string value) { _value._value = std::move(value); }

    // True when the name proper equals the NUL-terminated `name`, ignoring
    // ASCII case.
    bool named(char const* name) const;

    using Encodable::encode;

    // "name=value" in the chosen form, split when longer than 78 bytes of
    // line (counting from the name).
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same with one byte less of room (the output is at a line
    // position); into a WordWrap (whatever the static type of `out`) as in
    // the WordWrap form.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // Every piece of the LineLength form as one literal word of the wrap.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

private:
    // Writes the parameter for lines of `limit` bytes.
    size_t write(Filter::Result* out, size_t limit, bool stable) const;

    // Points the key at the name copy of a parameter made by the program.
    void adopt();

    // The name of a parameter made by the program (empty for a parsed one).
    std::string _own;
    ParamKey _key;
    Require _equals;
    ParamValue _value;
};

} // namespace Quillmere::Mime
