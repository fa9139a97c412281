#pragma once

#include "mime/encodable.h"
#include "mime/key.h"
#include "mime/string.h"
#include "mime/value.h"

#include <cstddef>

// One header field, cut from header text: its whole text (from the first
// byte of the name up to and including the line end that ends the field),
// its name (ExtKey) and its value (ExtValue). Nothing is copied: all three
// are views into the text given to the constructor.
//
// Cutting a field:
// - the name runs up to the first colon; white space before that colon
//   (also at the start of the text) means there is no name, and the line
//   is refused with ParseError "Missing colon" (skip past its line end) or
//   "Key cannot be retrieved (no colon)" (skip to the end of the text);
// - an empty line (LF or CR LF) or the end of the text raises EmptyLine;
// - the value follows the colon and the blanks after it; a line end
//   followed by a blank or a tab is a fold and the value goes on; a lone LF
//   ends a line as CR LF does, a lone CR does not;
// - the value view leaves out the blanks before it and the white space
//   after it (also the line end); folds inside it stay in the view.
//
// Writing a field (encode) copies its text, with every line end made
// CR LF, when the capabilities accept it as it stands: a 7-bit value (under
// capabilities that fold at 78 or more and do not ask for re-encoding), or
// an 8-bit value where 8-bit text is allowed, and no line longer than the
// capabilities' line limit. Any other field is re-encoded from its name and
// value by the field's structured class, or as plain text (folded anew;
// free text with 8-bit bytes as RFC 2047 encoded words). Where 8-bit text is
// not allowed no 8-bit byte is written: a structured field that cannot be
// made 7-bit, and a field name with 8-bit bytes, make encode() throw, and so
// does a field whose re-encoded text still has a line over the limit.
//
// Ownership and lifetime: a Line owns no text. The text it was cut from
// must outlive it and all its copies (the header keeps such texts alive).
// A copy views the same text, and its value refers to the copy's own name.
// Not thread-safe while it is changed (set); otherwise read-only.

namespace Quillmere::Mime {

class Line : public String, public Encodable {
public:
    // The name of a field, cut from the start of the field text.
    class ExtKey : public Key {
    public:
        // Cuts the name from `size` bytes at `text`. Throws EmptyLine and
        // ParseError (see above).
        ExtKey(char const* text, size_t size);

        // The same for a NUL-terminated text (a null pointer is no text).
        explicit ExtKey(char const* text);

        ExtKey(ExtKey const&) = default;
        ExtKey& operator=(ExtKey const&) = default;
        ~ExtKey() override = default;

        // Bytes from the start of the field text to the first byte of the
        // value: the name, the colon and the blanks and tabs after it.
        size_t prefix() const { return _prefix; }

        // Writes the name part of a re-encoded line: the prefix as it stands
        // in the field text, or for a key without one the name and ": ".
        size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const;

    private:
        void cut(char const* text, size_t size);

        size_t _prefix = 0;
    };

    // The value of a field, cut from the text after the name's prefix.
    class ExtValue : public Value {
    public:
        // Cuts the value from `size` bytes at `text` and binds it to `key`,
        // which must outlive it. Never throws.
        ExtValue(Key const& key, char const* text, size_t size);

        // The same for a NUL-terminated text (a null pointer is no text).
        ExtValue(Key const& key, char const* text);

        ExtValue(ExtValue const&) = default;
        ExtValue& operator=(ExtValue const&) = default;
        ~ExtValue() override = default;

        // The name of the line this value belongs to.
        Key const& key() const { return *_key; }

        // Bytes from the first byte after the prefix up to and including
        // the line end that ends the field.
        size_t rest() const { return _rest; }

        // Writes the value part of a re-encoded line, by the name it belongs
        // to, and then CR LF: a field of the table through its class (its
        // own text when it does not parse), Subject and X- fields as encoded
        // words, any other field folded anew. Without 8-bit capabilities,
        // free text with 8-bit bytes or with a word too long for a line is
        // written as encoded words, and a structured field with 8-bit bytes
        // throws std::runtime_error before anything is written. Errors of the
        // encoded-word writers pass after the closing CR LF.
        size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const;

    private:
        friend class Line;

        void cut(char const* text, size_t size);

        // True when the text cannot stand as it is under `caps`: 8-bit text
        // where it is not allowed, or a word too long for a line.
        bool awkward(Capabilities const& caps) const;

        Key const* _key;
        size_t _rest = 0;
    };

    // Cuts one field from the start of `size` bytes at `text`. Throws
    // EmptyLine and ParseError.
    Line(char const* text, size_t size);

    // The same for a NUL-terminated text.
    explicit Line(char const* text);

    // Views the same text; the copy's value refers to the copy's own name.
    Line(Line const& that);
    Line& operator=(Line const& that);
    ~Line() override = default;

    // The field's name.
    ExtKey const& key() const { return _key; }

    // The field's value.
    ExtValue const& value() const { return _value; }

    // Cuts this line anew from a NUL-terminated field text, replacing its
    // text, name and value. Throws as the constructor does, and then leaves
    // the line unchanged. The new text must outlive the line.
    void set(char const* text);

    // The same from `size` bytes at `text`.
    void set(char const* text, size_t size);

    using Encodable::encode;

    // Writes the field under `caps`: copied or re-encoded (see above), and
    // always ending in CR LF (also the last field of a block that ended
    // with its text, without a line end).
    // Throws std::runtime_error where the field cannot be written under
    // `caps`; nothing of the line is written then.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // True when the value parses with the class of the field's name; always
    // true for a name without a class.
    bool valid() const;

private:
    ExtKey _key;
    ExtValue _value;
};

} // namespace Quillmere::Mime
