#pragma once

#include "json/value.h"
#include "responsive/version.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

// The public handle of one responsive e-mail document read from JSON: a
// small value over a shared, immutable DocumentImplementation
// (documentimplementation.h), which holds everything read.
//
// A document never changes. personalize() gives the copy for one recipient
// (its templates render with that recipient's data), modify() a copy whose
// links and images a modifier rewrote, expand() a copy in which the blocks
// that load remote content (feeds, imports) are replaced by what they
// loaded. The HTML creation and the message build read the implementation.
//
// The conversions (json(), html(), mime(), mimeString() and the blocking
// expand()) forward to the implementation; see documentimplementation.h.
//
// Ownership: copies share the implementation; a personalised copy owns its
// data, so the data handed to personalize() may go when the call returns.
// Thread safety: one conversion at a time (see documentimplementation.h).
// Intentionally copyable (cheap).

namespace Karvolin {
class Data;
}

namespace Quillmere::Mail {
class Message;
}

namespace Quillmere::Responsive {

class DocumentImplementation;
class Modifier;
class Resources;
class Restrictions;

class Document {
public:
    // Reads a document. Errors of the element classes pass out; throws
    // std::runtime_error "Missing libxml2" when libxml2 cannot be loaded.
    explicit Document(JSON::Value const& json);

    // A handle on `implementation`. REQUIRES: it is not null.
    explicit Document(std::shared_ptr<DocumentImplementation> implementation);

    Document(Document const&) = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document const&) = default;
    Document& operator=(Document&&) noexcept = default;
    virtual ~Document();

    // The copy for the recipient whose data is the JSON `data` (see
    // variables.h). Throws std::runtime_error "Personalization: " and the
    // engine's text when a template does not compile.
    std::shared_ptr<Document> personalize(JSON::Value const& data) const;

    // The copy for the recipient of a copy of `data`; throws as above.
    std::shared_ptr<Document> personalize(Karvolin::Data const& data) const;

    // The same, taking `data` over (it is left moved from).
    std::shared_ptr<Document> personalize(Karvolin::Data&& data) const;

    // The copy rewritten by `modifier`; throws as personalize() when the
    // document has data.
    std::shared_ptr<Document> modify(Modifier& modifier) const;

    // Hands the expanded copy to `callback` once every element has loaded
    // what it expands to, on the loop of `resources` (at once when nothing
    // loads).
    // REQUIRES: resources outlives the loads.
    void expand(Resources* resources, std::function<void(Document&&)> const& callback) const;

    // The blocking form of expand(), loading within `restrictions` on a
    // private loop. Throws std::runtime_error "Conversion did not complete"
    // when the expansion never called back.
    Document expand(Restrictions const& restrictions) const;

    // The document as JSON (see DocumentImplementation::json).
    JSON::Value json() const;

    // The HTML text and the problems, handed to `callback` on the loop of
    // `resources` (at once when nothing loads).
    // REQUIRES: resources outlives the loads.
    void html(Resources* resources, std::function<void(std::string&&, std::list<std::string> const&)> const& callback,
              unsigned flags) const;

    // The composed message and the problems, likewise; flag 64 is left out.
    void mime(Resources* resources,
              std::function<void(std::shared_ptr<Mail::Message> const&, std::list<std::string> const&)> const& callback,
              unsigned flags) const;

    // The message's MIME text and the problems, likewise; when a key cannot
    // sign, the text is empty and the reason is the last problem.
    void mimeString(Resources* resources,
                    std::function<void(std::string&&, std::list<std::string> const&)> const& callback,
                    unsigned flags) const;

    // The blocking forms, loading within `restrictions` on a private loop:
    // they throw std::runtime_error with the first problem's text unless
    // `flags` holds 8, and mimeString() also with the reason a key cannot
    // sign; see DocumentImplementation for the rest.
    std::string html(Restrictions const& restrictions, unsigned flags) const;
    std::shared_ptr<Mail::Message> mime(Restrictions const& restrictions, unsigned flags) const;
    std::string mimeString(Restrictions const& restrictions, unsigned flags) const;

    // The stored "headers" value (null when absent).
    JSON::Value const& xHeaders() const;

    // "name", else "templateName".
    std::string const& name() const;

    // The document version.
    Version const& version() const;

    // The number of elements (see Elements::count), and of those of `type`.
    size_t count() const;
    size_t count(char const* type) const;

    // The subject and the text version rendered with the document's data;
    // a template failure throws std::runtime_error "Personalization: ...".
    std::string subject() const;
    std::string text() const;

    // The address text of "from" rendered with the data, failures tolerated.
    std::string fromAddress() const;

    // The "from" mailbox in header form; throws as subject() and for an
    // address that cannot be written.
    std::string from() const;

    // The implementation.
    std::shared_ptr<DocumentImplementation> const& implementation() const { return _implementation; }

private:
    std::shared_ptr<DocumentImplementation> _implementation;
};

} // namespace Quillmere::Responsive
