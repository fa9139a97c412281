/*
 * Reads a document's top-level JSON once into templates, addresses and styles, then renders them
 * for each recipient. The constructor does the reading and gathers the header templates; json()
 * and headerFields() later render those stored members with the data passed in. The two differ on
 * a header value that renders invalid: json() keeps the text as written, while headerFields()
 * drops the field and reports a problem.
 */
#include "responsive/documentsettings.h"

#include "responsive/camelcase.h"
#include "responsive/fieldtext.h"
#include "responsive/nonempty.h"

#include <strings.h>

namespace Quillmere::Responsive {

namespace {

Version versionOf(JSON::Value const& json)
{
    if (json.isObject() && json.contains("version")) {
        return Version(static_cast<uint64_t>(json.get("version").numeric()));
    }
    return Version();
}

// A string's own bytes, any other value's JSON text ("null" for null).
std::string textOf(JSON::Value const& value)
{
    if (value.isString()) return std::string(value.c_str(), value.size());
    return value.json();
}

JSON::Value textMember(JSON::Value const& json)
{
    // Presence decides, not the value: a null "text" still wins, and "textVersion" is read only
    // when there is no "text" member.
    if (json.contains("text")) return json.get("text");
    return CamelCase(json).get("textVersion");
}

std::string nameOf(JSON::Value const& json)
{
    if (json.contains("name")) return textOf(json.get("name"));
    return textOf(CamelCase(json).get("templateName"));
}

} // namespace

// Members are initialised in declaration order, so _version has to stay declared before the
// templates and addresses, which are all built with it.
DocumentSettings::DocumentSettings(JSON::Value const& json)
    : _version(versionOf(json)),
      _subject(_version, json.get("subject")),
      _properties(json),
      _background(json),
      _contentBackground(json.get("content")),
      _font(_version, json.get("font")),
      _headers(json.get("headers")),
      _text(_version, textMember(json)),
      _contentProperties(json.get("content")),
      _from(_version, CamelCase(json).get("from"), "From"),
      _to(_version, json, "to"),
      _cc(_version, json, "cc"),
      _bcc(_version, json, "bcc"),
      _replyTo(_version, CamelCase(json).get("replyTo"), "Reply-To"),
      _name(nameOf(json)),
      _json(json),
      _keys(json.get("dkim")),
      _content(_version, json.get("content"))
{
    // Header texts compile once for every recipient, like the others.
    _headers.members([this](char const* name, JSON::Value const& value) {
        // textOf() would turn null into the text "null", and the message would then carry a header
        // with that value.
        if (value.isNull()) return;
        _headerTemplates.push_back(HeaderTemplate{name, Template(_version, textOf(value))});
    });
}

DocumentSettings::~DocumentSettings() = default;

bool DocumentSettings::responsive() const
{
    return _json.get("content").isObject();
}

JSON::Value DocumentSettings::json(Karvolin::Data const* data) const
{
    if (data == nullptr) return _json;

    // The deep copy keeps the setters below away from _json, which every copy of the document
    // shares.
    NonEmpty copy(_json.clone(true));
    copy.set("subject", _subject.process(data, true));
    copy.set("text", _text.process(data, true));
    copy.set("from", _from.json(data, true));
    copy.set("to", _to.json(data, true));
    copy.set("cc", _cc.json(data, true));
    copy.set("bcc", _bcc.json(data, true));
    copy.set("replyTo", _replyTo.json(data, true));

    NonEmpty headers(_headers.clone(true));
    if (_headers.isObject()) {
        for (HeaderTemplate const& header : _headerTemplates) {
            std::string const value = header.value.process(data, true);
            // The headers object began as a clone, so skipping the set leaves the unrendered text:
            // a template whose rendering holds a line break stays as its source.
            if (Internal::validFieldValue(value)) headers.set(header.name.c_str(), value);
        }
        copy.set("headers", static_cast<JSON::Value const&>(headers));
    }

    // An object "content" stays as cloned here; the rendering applies only to a raw-HTML body.
    if (!responsive()) copy.set("content", _content.process(data, true));
    return copy;
}

std::vector<DocumentSettings::HeaderField> DocumentSettings::headerFields(Karvolin::Data const* data,
                                                                          std::vector<std::string>& problems) const
{
    std::vector<HeaderField> fields;
    fields.reserve(_headerTemplates.size());
    for (HeaderTemplate const& header : _headerTemplates) {
        // Both name checks come before rendering, so a rejected field gives one problem and its
        // template is never run.
        if (!Internal::validFieldName(header.name)) {
            problems.push_back("Header: invalid field name " + Internal::quoted(header.name));
            continue;
        }
        if (reserved(header.name)) {
            problems.push_back("Header: " + Internal::quoted(header.name) + " is written by the message itself");
            continue;
        }
        std::string value = header.value.process(data, true);
        if (!Internal::validFieldValue(value)) {
            problems.push_back("Header: the value of " + Internal::quoted(header.name) +
                               " holds a line break or NUL byte");
            continue;
        }
        fields.push_back(HeaderField{header.name, std::move(value)});
    }
    return fields;
}

bool DocumentSettings::reserved(std::string const& name)
{
    static char const* const fields[] = {
        "Subject", "From", "To", "Cc", "Bcc", "Reply-To", "Date", "Message-ID", "MIME-Version",
        "Content-Type", "Content-Transfer-Encoding", "Content-Disposition", "Content-ID", "DKIM-Signature",
    };
    // The whole name is compared without case: "subject" is reserved, "X-Subject" is not.
    for (char const* field : fields) {
        if (strcasecmp(name.c_str(), field) == 0) return true;
    }
    return false;
}

} // namespace Quillmere::Responsive
