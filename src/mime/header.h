#pragma once

#include "mime/encodable.h"
#include "mime/headerfield.h"
#include "mime/headeriterator.h"
#include "mime/key.h"
#include "mime/line.h"
#include "mime/reverseheaderiterator.h"
#include "mime/string.h"
#include "mime/value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quillmere::Filter {
class Memory;
} // namespace Quillmere::Filter

// The ordered list of header fields of one MIME entity: filled by parsing
// the header block of a message text (through the entity's header, see
// parse()), or built field by field by the mail composer. It answers lookups
// by field name (ASCII case ignored), removes and reorders fields, and
// writes itself out under a capability set (every line copied or re-encoded,
// see Line::encode, then the empty line).
//
// Setting fields by name. The setters by name and text parse a value of a
// known field (the address and content fields, and the fields of message
// authentication: Authentication-Results, DKIM-Signature and the ARC fields)
// with its structured class and store the class's own folded text; any other
// value, and one whose class rejects it, is stored as folded plain text,
// Subject and X- fields with RFC 2047 encoded words (read from the value
// and written anew); setText() and appendText() store the caller's own
// text instead, from which no reader may take an encoded word. Plain text
// that is not UTF-8 is stored with U+FFFD for each maximal subpart of an
// ill-formed sequence (Filter::Utf8), and encoded words hold UTF-8 whatever
// they are written from, so no field names UTF-8 for bytes that are not.
// Field texts are made
// once, when they are set, under the line limits of
// Capabilities::standard(), so that writing under standard() copies them.
// Folding never touches the blanks inside a quoted string (a file name, a
// quoted local part). A name must be a field name (bytes 33 to 126 without a
// colon, not empty) and a text value may hold a line break only as a fold:
// anything else is refused, set() throwing and append() and prepend() adding
// nothing, so no caller text can start a field of its own. set() makes the
// new field before it removes the old ones, so a failure changes nothing.
//
// Ownership and lifetime: lines are views. Lines of a parsed header view
// the message text, which its supplier keeps alive as long as the header;
// every text the header makes itself (preserve) is kept until clear() or
// destruction, also after the field that used it is removed or replaced. A
// copy shares the kept texts (shared ownership) and views the same message
// text. Intentionally copyable. Not thread-safe: one thread at a time
// changes or writes a header and uses its iterators.

namespace Quillmere::Mime {

class AuthenticationResults;
class ContentDisposition;
class ContentID;
class ContentTransferEncoding;
class ContentType;
class DateTime;
class DkimHeader;
class DkimSignature;

class Header : public Encodable {
public:
    // A header without lines.
    Header() = default;

    Header(Header const&) = default;
    Header& operator=(Header const&) = default;
    Header(Header&&) = default;
    Header& operator=(Header&&) = default;
    ~Header() override = default;

    // ---- Lookups (names compared ignoring ASCII case) ----

    // The value of the first line named `name`, or empty_value().
    Value const& get(char const* name) const;

    // Whether a line named `name` exists.
    bool contains(char const* name) const;
    bool contains(String const& name) const;

    // Whether a line exists with this name and this value (both compared
    // ignoring ASCII case).
    bool contains(Key const& key, Value const& value) const;

    // The values of every line named `name`, in header order.
    std::vector<Value> all(char const* name) const;
    std::vector<Value> all(String const& name) const;

    // An iterator at the first line named `name`, filtered on that name (the
    // name's text must outlive it), or end().
    HeaderIterator find(char const* name) const;
    HeaderIterator find(String const& name) const;

    // An iterator at the last line named `name`, filtered on it, or rend().
    ReverseHeaderIterator rfind(char const* name) const;
    ReverseHeaderIterator rfind(String const& name) const;

    // Unfiltered iterators at the first line and past the last one.
    HeaderIterator begin() const { return HeaderIterator(this, 0); }
    HeaderIterator end() const { return HeaderIterator(this, _lines.size()); }

    // Unfiltered reverse iterators at the last line and past the first one.
    ReverseHeaderIterator rbegin() const { return ReverseHeaderIterator(this, 0); }
    ReverseHeaderIterator rend() const { return ReverseHeaderIterator(this, _lines.size()); }

    // The number of lines.
    size_t size() const { return _lines.size(); }

    // The line at `index`. REQUIRES: index < size().
    Line const& operator[](size_t index) const { return _lines[index]; }

    // True when every line's value parses with the class of its name
    // (Line::valid); true for an empty header.
    bool valid() const;

    // True when no field value holds a byte of 0x80 or above (names are not
    // looked at); eightbit() is the opposite.
    bool sevenbit() const;
    bool eightbit() const { return !sevenbit(); }

    // True when every line of `other` is contained in this header by name
    // and value; matches() asks it both ways.
    bool covers(Header const& other) const;
    bool matches(Header const& other) const { return covers(other) && other.covers(*this); }

    // True when the first Content-Type field reads as a multipart type with
    // a boundary parameter; false without one, for another type, and for a
    // value that does not parse. Never throws.
    bool multipart() const;

    // ---- Changes (each returns the header, to chain calls) ----

    // Removes every line named `name`; the others keep their order.
    Header& remove(char const* name);

    // Removes the line at `index`. REQUIRES: index < size().
    Header& remove(size_t index);

    // Removes the line the iterator designates and returns an iterator with
    // the same index and filter (now at the line that followed, of whatever
    // name). REQUIRES: the iterator designates a line of this header.
    HeaderIterator remove(HeaderIterator const& position);

    // Removes every line for which `predicate` is true.
    Header& remove(std::function<bool(Line const&)> const& predicate);

    // Removes all lines, releases the kept texts and forgets the empty line.
    void clear();

    // Reorders the lines named `key` among themselves by their values
    // (`before` answers whether its first argument sorts first); other lines
    // stay where they are. Not stable.
    Header& sort(Key const& key, std::function<bool(Value const&, Value const&)> const& before);

    // Sorts all lines with `before`. Not stable.
    Header& sort(std::function<bool(Line const&, Line const&)> const& before);

    // Reorders the DKIM-Signature fields among themselves by their parsed
    // signatures (strict; a field that does not read keeps its place and
    // takes no part): the places they held get their lines in the order
    // `before` gives. Other lines stay where they are. Errors of `before`
    // pass through.
    Header& sort(std::function<bool(DkimSignature const&, DkimSignature const&)> const& before);

    // Keeps a copy of `size` bytes at `data` (with a NUL after them) and
    // returns it; valid until clear() or destruction.
    char const* preserve(char const* data, size_t size);

    // Keeps a copy of what `memory` holds (joining its pieces in the memory
    // first) and returns it, as above.
    char const* preserve(Filter::Memory& memory);

    // ---- Setting fields ----

    // Replaces the first field named `name` in place (removing every later
    // one) or adds the field at the end. A null or empty value changes
    // nothing. A value of a known field is stored through its class when it
    // parses (content fields under their fixed names), else as plain text.
    // Throws std::runtime_error for a name that is no field name or a value
    // with a line break that is not a fold ("header field value holds a
    // line break that is not a fold: <name>"), and passes errors of making
    // the plain text; the header is unchanged then.
    Header& set(char const* name, char const* value);

    // Adds a field at the end (append) or at the front (prepend), with the
    // name as written; an empty value gives a field with an empty value.
    // Adds nothing, silently, for a null name or value, a name that is no
    // field name, a value with a line break that is not a fold, or a text
    // that cannot be made.
    Header& append(char const* name, char const* value);
    Header& prepend(char const* name, char const* value);

    // The same as set() and append() by name and text, for the caller's
    // own text rather than header syntax (a subject or an extra field
    // written from data), which a reader must show as it is: no encoded
    // word in it is decoded, and in a free-text field (Subject, the X-
    // fields, any name that is not FieldTable::structured) a text that
    // holds "=?" is stored as encoded words, every word holding "=?"
    // encoded, so that no reader takes an encoded word from it. A field of
    // a known class, or another structured field, takes the value as
    // header syntax, as set() does. A text without "=?" is stored exactly
    // as set() and append() store it. Throws, refuses and adds nothing as
    // set() and append() do.
    Header& setText(char const* name, char const* text);
    Header& appendText(char const* name, char const* text);

    // Replaces the value of the field the iterator designates, keeping its
    // name as written. Nothing changes at end() or for a null or empty
    // value. Throws as set() by name does, and std::invalid_argument for an
    // iterator of another header.
    Header& set(HeaderIterator const& position, char const* value);

    // The same with a structured value, written through its class. set()
    // throws for an invalid name and passes the errors of encoding (nothing
    // changes then); append() and prepend() add nothing on any error.
    Header& set(char const* name, HeaderField const& field);
    Header& append(char const* name, HeaderField const& field);
    Header& prepend(char const* name, HeaderField const& field);
    Header& set(HeaderIterator const& position, HeaderField const& field);
    // Replaces the first field of the line's name in place (removing every
    // later one) or adds the line at the end, as set() by name does, with a
    // line the caller cut from a whole field text that outlives the header
    // (a constant): for a field whose text never changes, made once instead
    // of parsed and written anew for every header. Nothing is checked; the
    // text must be what set() by name and value stores for it.
    Header& set(Line const& line);

    // Puts a signer's DKIM-Signature field in front of every other field,
    // as DkimHeader::field() writes it (kept by the header). Adds nothing,
    // silently, when the text cannot be kept or read back as one field;
    // Object::sign checks that it was added.
    Header& prepend(DkimHeader const& field);

    // Puts an Authentication-Results field in front of every other field:
    // "Authentication-Results: " and the value (its text under
    // Capabilities::utf8()), folded at its blanks to the line limits of
    // Capabilities::standard(), kept by the header. Adds nothing, silently,
    // when the text cannot be made or read back as one field.
    Header& prepend(AuthenticationResults const& results);

    // The same under the field's fixed name: "Date", "Content-ID",
    // "Content-Type", "Content-Disposition", "Content-Transfer-Encoding".
    Header& set(DateTime const& field);
    Header& set(ContentID const& field);
    Header& set(ContentType const& field);
    Header& set(ContentDisposition const& field);
    Header& set(ContentTransferEncoding const& field);

    // The complete field text "Name: value" CR LF for a structured value,
    // folded at 78 under standard() (under utf8() when the value cannot be
    // written under standard()), kept by the header. Passes the errors of
    // the value's encoding.
    char const* encode(Key const& key, HeaderField const& field);

    // The same for a plain text value: made UTF-8 (Filter::Utf8::repaired)
    // and folded anew; Subject and X- values decoded from encoded words and
    // written as encoded words where needed.
    char const* encode(Key const& key, Value const& value);

    // ---- Writing ----

    using Encodable::encode;

    // Writes every line (Line::encode), then the empty line CR LF (from the
    // parsed text when the block ended in CR LF). Throws where a line cannot
    // be written under `caps` (see Line::encode).
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

protected:
    // Reads a header block from the start of `size` bytes at `data` into
    // this (empty) header and returns the bytes it took: every field line,
    // every bad line (dropped: a line without a name and colon) and the
    // empty line that ends the block (CR LF, kept as the empty line, or LF),
    // or the whole text when no empty line comes. Throws FatalError "Empty
    // header" for no text. The text must outlive the header. For the
    // entity's parsed header, which records the length.
    size_t parse(char const* data, size_t size);

    // The same for a NUL-terminated text (a null pointer is no text); the
    // empty line is not kept.
    size_t parse(char const* text);

private:
    friend class HeaderIterator;
    friend class ReverseHeaderIterator;

    size_t parse(char const* data, size_t size, bool keepEmptyLine);

    // The index of the first line named `name` at or after `from`, or size().
    size_t next(size_t from, char const* name, size_t size) const;

    // The line of the text kept last; throws std::runtime_error when that
    // text is not exactly one field.
    Line cutLast() const;

    // The field's line from a structured or a plain value; `text` for the
    // caller's own text (setText, appendText).
    Line make(Key const& key, HeaderField const& field);
    Line make(Key const& key, Value const& value, bool text);

    // encode(key, value), the caller's own text when `text` is true.
    char const* encode(Key const& key, Value const& value, bool text);

    // The line of a value of a known field, written through its class; none
    // when `key` has no class or anything fails. With `fixedName` a field
    // whose row names a fixed name is stored under that name.
    std::optional<Line> structured(Key const& key, char const* value, bool fixedName);

    // Puts `line` in place of the first line named like it, removing the
    // later ones, or at the end.
    void replace(Line const& line);

    // Adds `line` at the end or at the front.
    void insert(Line const& line, bool front);

    // The shared work of set() and setText(), and of append(), prepend()
    // and appendText().
    Header& put(char const* name, char const* value, bool text);
    Header& add(char const* name, char const* value, bool front, bool text);
    Header& add(char const* name, HeaderField const& field, bool front);

    std::vector<Line> _lines;
    std::vector<std::shared_ptr<std::string>> _kept;
    char const* _emptyLine = nullptr;
};

} // namespace Quillmere::Mime
