#pragma once

#include "mime/headerfield.h"
#include "mime/key.h"

#include <cstddef>
#include <memory>

// The header fields that the header knows by name: for each, the structured
// class that parses its value, how that class writes it when a line is
// re-encoded, and (for the content fields) the fixed name under which
// Header::set stores it. The same table drives the setters by name and text,
// the re-encoding of a line and Line::valid, so a field is read and written
// the same way on every path. A name without a row is plain text.
//
// Besides the rows, the table knows which names are structured fields of
// the mail standards (RFC 5322, MIME, list and authentication fields), whose
// text cannot be turned into encoded words, and which names carry
// human-readable text (Subject and the X- fields) that is stored with
// encoded words.
//
// An internal part of Header and Line. The table is constant and may be read
// from any thread.

namespace Quillmere::Mime {

class FieldTable {
public:
    // How a row's value is written when its line is re-encoded.
    enum class Form {
        // The address fields: into a WordWrap on the output made by the
        // writer of the line, which writes the value's own text into the
        // same wrap when the parse fails.
        Mailbox,   // the WordWrap form, straight into that wrap
        Mailboxes, // the LineLength form, with that wrap as the output
        // The other fields: the class writes on the output itself; a value
        // that does not parse is written as its own text, unfolded.
        LineLength,
        Result,
    };

    // One field name and its class.
    struct Row {
        // The lower-case field name.
        char const* name;
        // Parses a whole value (the text after the colon, trimmed); throws
        // when the class rejects it.
        std::unique_ptr<HeaderField> (*parse)(char const* data, size_t size);
        Form form;
        // The name under which Header::set by name and text stores a value
        // that parses, or null to keep the caller's name.
        char const* fixedName;
    };

    // The row of `name` (ASCII case ignored), or null for plain text.
    static Row const* find(Key const& name);

    // True for the fields whose syntax the mail standards define (every row,
    // and Date, Message-ID, Received, Content-Type, List-Unsubscribe and the
    // like): their text has no form with encoded words, so 8-bit text in
    // them cannot be made 7-bit.
    static bool structured(Key const& name);

    // True for Subject and for every name that begins with "x-" (ASCII case
    // ignored): their values are human-readable text, stored and re-encoded
    // with RFC 2047 encoded words.
    static bool words(Key const& name);

    // True for the fields whose text is free text (RFC 5322 unstructured):
    // every name that is not structured(). 8-bit text in them can be written
    // as encoded words.
    static bool unstructured(Key const& name) { return !structured(name); }
};

} // namespace Quillmere::Mime
