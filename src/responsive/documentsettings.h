#pragma once

#include "json/value.h"
#include "responsive/address.h"
#include "responsive/addresses.h"
#include "responsive/advancedproperties.h"
#include "responsive/background.h"
#include "responsive/context.h"
#include "responsive/dkimkeys.h"
#include "responsive/font.h"
#include "responsive/template.h"
#include "responsive/version.h"

#include <string>
#include <vector>

// The settings of one document, read once from its top-level JSON object:
// version, subject, text version, envelope addresses, extra header fields,
// DKIM keys, name, the styles of the body and the content area, and the
// raw-HTML content. It is the Context of the top-level elements (not
// nested, 580 pixels wide) and is shared by the document and all its
// copies.
//
// Reading never fails: a member of an unexpected type is read as far as
// its reader allows (a template over a non-string is empty, a "dkim" that
// is neither object nor array gives no key). Names are looked up as written
// and then in hyphenated lower case ("replyTo", else "reply-to").
//
// Extra header fields ("headers": field name to template text) are checked
// whenever they are written: the name must be a field name and no field
// the message builder writes itself (Subject, From, To, Cc, Bcc, Reply-To,
// Date, Message-ID, MIME-Version, the Content- fields of the MIME
// structure, DKIM-Signature), and the rendered value must hold no CR, LF or
// NUL; a field that fails is a problem, never written.
//
// Ownership: shares the document JSON (no copy). Immutable once made,
// except that its templates cache their compiled form on first use, which
// serves every copy of the document. One thread at a time. Not copyable:
// shared through std::shared_ptr.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class DocumentSettings : public Context {
public:
    // One extra header field for a recipient.
    struct HeaderField {
        std::string name;
        std::string value;
    };

    // Reads the settings of the document `json`.
    explicit DocumentSettings(JSON::Value const& json);

    DocumentSettings(DocumentSettings const&) = delete;
    DocumentSettings& operator=(DocumentSettings const&) = delete;
    ~DocumentSettings() override;

    // The document level: not nested, 580 pixels wide.
    bool nested() const override { return false; }
    int32_t width() const override { return 580; }

    // "version" read as a number when the document has it (any type: the
    // text "19" is 19, true is 1, 22.9 is 22, null is 0), else 28.
    Version const& version() const override { return _version; }

    // Whether the document's "content" is an object: a responsive document,
    // whose body is its element list; otherwise a raw-HTML document.
    bool responsive() const;

    // The document as JSON personalised for `data`: without data the
    // stored JSON itself (shared); with data a deep copy in which the
    // subject, the text, the addresses ("from", "to", "cc", "bcc",
    // "replyTo"), each non-null value of "headers" and, for a raw-HTML
    // document, "content" are replaced by their rendering (failures
    // tolerated) wherever that is not empty. A header value whose rendering
    // holds CR, LF or NUL stays as written. The stored JSON never changes.
    // Address templates that fail to render raise as Template::process.
    JSON::Value json(Karvolin::Data const* data) const;

    // The extra header fields for the recipient of `data`, in document
    // order: each non-null member of "headers", its text (a non-string as
    // its JSON text) rendered with failures tolerated. A field that fails
    // the checks above is left out and appends a problem text ("Header:
    // ...") to `problems`.
    std::vector<HeaderField> headerFields(Karvolin::Data const* data, std::vector<std::string>& problems) const;

    // Whether the message builder writes a field of this name itself (ASCII
    // case ignored), so that a document may not add one.
    static bool reserved(std::string const& name);

    // The stored document JSON (shared).
    JSON::Value const& json() const { return _json; }

    // "subject".
    Template const& subject() const { return _subject; }

    // "text", else "textVersion".
    Template const& text() const { return _text; }

    // "content" as the body of a raw-HTML document (empty for an object).
    Template const& content() const { return _content; }

    // "css" and "attributes" of the document, for the body.
    AdvancedProperties const& properties() const { return _properties; }

    // "css" and "attributes" of "content", for the content area.
    AdvancedProperties const& contentProperties() const { return _contentProperties; }

    // The background of the document and of its "content".
    Background const& background() const { return _background; }
    Background const& contentBackground() const { return _contentBackground; }

    // "font".
    Font const& font() const { return _font; }

    // The "headers" value as read (null when absent).
    JSON::Value const& xHeaders() const { return _headers; }

    // The envelope.
    Address const& from() const { return _from; }
    Addresses const& to() const { return _to; }
    Addresses const& cc() const { return _cc; }
    Addresses const& bcc() const { return _bcc; }
    Address const& replyTo() const { return _replyTo; }

    // "name", else "templateName": a string's text, another value's JSON
    // text ("null" when there is none).
    std::string const& name() const { return _name; }

    // The DKIM keys ("dkim").
    DkimKeys const& keys() const { return _keys; }

private:
    // A member of "headers" with a value, its text as a template.
    struct HeaderTemplate {
        std::string name;
        Template value;
    };

    Version _version;
    Template _subject;
    AdvancedProperties _properties;
    Background _background;
    Background _contentBackground;
    Font _font;
    JSON::Value _headers;
    Template _text;
    AdvancedProperties _contentProperties;
    Address _from;
    Addresses _to;
    Addresses _cc;
    Addresses _bcc;
    Address _replyTo;
    std::string _name;
    JSON::Value _json;
    DkimKeys _keys;
    Template _content;
    std::vector<HeaderTemplate> _headerTemplates;
};

} // namespace Quillmere::Responsive
