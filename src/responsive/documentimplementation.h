#pragma once

#include "responsive/attachments.h"
#include "responsive/documentsettings.h"
#include "responsive/elements.h"
#include "responsive/embedded.h"
#include "responsive/linksettings.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

// Everything read from one responsive e-mail document, shared and immutable:
// the settings, the element list, the attachments, the embedded items, the
// tracking settings and the link-rewriting rules; in a personalised copy
// also the recipient's template data, and in a raw-HTML document (one whose
// "content" is no object) the prepared raw HTML.
//
// Every transformation makes a new implementation that shares what it does
// not change with its source:
//
//                 settings  raw HTML     data    elements      items   tracking
//   read          new       none         none    new           new     new
//   personalised  shared    made/shared  new     personalised  copies  shared
//   modified      shared    made/shared  shared  modified      shared  shared/new
//   expanded      shared    shared       shared  expanded      shared  shared
//
// and the link rules are copied each time (a personalised copy binds them to
// its own data). A personalised copy of a responsive document with link
// rules holds its elements rewritten by those rules.
//
// The document facade (document.h) and the creators of the HTML and the
// message read the members directly.
//
// Conversions: json() gives the document as JSON; html(), mime() and
// mimeString() prepare the document once (Result) and hand over the HTML
// text, the composed message or its MIME text with the problems met on the
// way, loading through the caller's resources; mime() and mimeString()
// always leave output flag 64 out, so a message has its attachments. The
// blocking forms (with Restrictions) load through a private DefaultResources
// and its loop, which they run on the calling thread until nothing is
// outstanding: they must not be called from inside a callback of another
// blocking conversion's loop.
//
// Ownership: always held by a std::shared_ptr (made with std::make_shared),
// since expand() hands out shared pointers to itself. A personalised copy
// owns its data; the elements of the copy render with it. Thread safety:
// immutable after construction except for the compiled-template caches of
// shared parts, which are filled without a lock: one conversion at a time.
// Not copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Mail {
class Message;
}

namespace Quillmere::Responsive {

class Attachment;
class Element;
class EmbeddedItem;
class Modifier;
class RawHtml;
class Resources;
class Restrictions;
class Tracking;

class DocumentImplementation : public std::enable_shared_from_this<DocumentImplementation> {
public:
    // The settings read from the document's top level.
    using ReadOnly = DocumentSettings;

    // Called with the expanded copy.
    using ExpandCallback = std::function<void(std::shared_ptr<DocumentImplementation>&&)>;

    // Called once with a conversion's text (HTML or MIME) and its problems.
    using TextCallback = std::function<void(std::string&&, std::list<std::string> const&)>;

    // Called once with the composed message and the problems.
    using MessageCallback =
        std::function<void(std::shared_ptr<Mail::Message> const&, std::list<std::string> const&)>;

    // Reads a document. Errors of the element classes pass out; throws
    // std::runtime_error "Missing libxml2" when libxml2 cannot be loaded
    // (checked after the JSON is read, so a malformed document fails with
    // its own error first).
    explicit DocumentImplementation(JSON::Value const& json);

    // The copy of `source` for the recipient of a copy of `data`. Throws
    // the "Personalization: " error of a template that does not compile.
    DocumentImplementation(DocumentImplementation const& source, Karvolin::Data const& data);

    // The same, taking the data over (the caller's is left moved from).
    DocumentImplementation(DocumentImplementation const& source, Karvolin::Data&& data);

    // `source` rewritten by `modifier`. Throws as personalisation does when
    // the source has data.
    DocumentImplementation(DocumentImplementation const& source, Modifier& modifier);

    // `source` with the element list `elements` (an expanded list).
    DocumentImplementation(DocumentImplementation const& source, Elements&& elements);

    DocumentImplementation(DocumentImplementation const&) = delete;
    DocumentImplementation& operator=(DocumentImplementation const&) = delete;
    virtual ~DocumentImplementation();

    // The members.
    ReadOnly const& settings() const { return *_settings; }
    std::shared_ptr<ReadOnly const> const& sharedSettings() const { return _settings; }
    std::shared_ptr<RawHtml const> const& rawHtml() const { return _rawHtml; }
    std::shared_ptr<Karvolin::Data const> const& data() const { return _data; }
    Elements const& elements() const { return _elements; }
    Attachments const& attachments() const { return _attachments; }
    Embedded const& embedded() const { return _embedded; }
    Tracking const& tracking() const { return *_tracking; }
    LinkSettings const& rules() const { return _rules; }

    // The document version (the settings').
    Version const& version() const { return _settings->version(); }

    // Whether the body is the element list ("content" is an object).
    bool responsive() const { return _settings->responsive(); }

    // Calls `visit` with each top-level element, attachment or embedded
    // item, in list order.
    void traverse(std::function<void(Element const&)> const& visit) const;
    void traverse(std::function<void(Attachment const&)> const& visit) const;
    void traverse(std::function<void(EmbeddedItem const&)> const& visit) const;

    // The number of images the top-level elements load.
    int images() const;

    // The element counts (see Elements::count).
    size_t count() const { return _elements.count(); }
    size_t count(char const* type) const { return _elements.count(type); }

    // Compiles every template the build renders, once: subject, text, the
    // addresses, every top-level element, attachment and embedded item,
    // and the parameters of the link rules. Throws std::runtime_error
    // "Personalization: " and the engine's text for the first that fails.
    void compile() const;

    // The faults of the link rules that make a rule match no link: the
    // document's own, each as "Document: link rule N: ..." (see
    // LinkSettings), then those of the elements (Element::problems).
    std::vector<std::string> problems() const;

    // Expands every element (Elements::expand) and hands the copy with the
    // expanded list to `callback`, at once when nothing loads. Exceptions
    // of an element's expand() pass out; the callback is then never called.
    // Throws std::bad_weak_ptr when no shared pointer holds the object.
    void expand(Resources* resources, ExpandCallback const& callback);

    // ---- Conversions (see above) ----

    // The document as JSON: the settings' JSON for the document's data (a
    // deep copy), with "tracking" when the tracking settings are not empty,
    // and "content" > "blocks" the element list's JSON (null for none); a
    // raw-HTML document's "content" is its prepared HTML when it has some.
    // The stored JSON is never changed, nor shared with the result.
    JSON::Value json() const;

    // Hands the HTML text (indented with output flag 1) and the problems to
    // `callback`, on the loop of `resources`; at once when nothing loads.
    // Throws std::bad_weak_ptr when no shared pointer holds the object.
    // REQUIRES: resources outlives the loads.
    void html(Resources* resources, TextCallback const& callback, unsigned flags);

    // The same with the composed message.
    void mime(Resources* resources, MessageCallback const& callback, unsigned flags);

    // The same with the message's MIME text; when a key cannot sign, the
    // text is empty and the reason is the last problem.
    void mimeString(Resources* resources, TextCallback const& callback, unsigned flags);

    // The blocking forms, loading within `restrictions`. html() and mime()
    // throw std::runtime_error with the first problem's text unless the
    // problems are none or `flags` holds 8 (the problems are then dropped);
    // mimeString() throws as mime() and with the reason when a key cannot
    // sign, whatever the flags. All throw std::runtime_error "Conversion did
    // not complete" when the conversion never called back, the errors of
    // DefaultResources when it cannot be made, and std::bad_weak_ptr as
    // above.
    std::string html(Restrictions const& restrictions, unsigned flags);
    std::shared_ptr<Mail::Message> mime(Restrictions const& restrictions, unsigned flags);
    std::string mimeString(Restrictions const& restrictions, unsigned flags);

    // The blocking form of expand(); the problems of the loads are not
    // checked. Throws as the blocking conversions do.
    std::shared_ptr<DocumentImplementation> expand(Restrictions const& restrictions);

private:
    // The personalised copy's work once its data is in place.
    void personalize(DocumentImplementation const& source);

    // Makes or takes the raw HTML of a raw-HTML document and rewrites its
    // links (or images) by `modifier`; every failure is dropped.
    void prepareRawHtml(Modifier& modifier) noexcept;

    std::shared_ptr<ReadOnly const> _settings;
    std::shared_ptr<RawHtml const> _rawHtml;
    std::shared_ptr<Karvolin::Data const> _data;
    Elements _elements;
    Attachments _attachments;
    Embedded _embedded;
    std::shared_ptr<Tracking const> _tracking;
    LinkSettings _rules;
};

} // namespace Quillmere::Responsive
