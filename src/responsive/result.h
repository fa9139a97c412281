#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

// A document prepared once, which can then be asked for its HTML tree, its
// composed message or its MIME text, each as often as wanted. The
// constructor prepares every top-level element, attachment (unless output
// flag 64) and embedded item (Composition::prepare) through a
// CountedResources of its own, so every load they start is counted; the
// prepared composition stays, and the HTML and the message are written
// only when asked for.
//
// A request made before the last load has called back waits; the waiting
// requests are answered in the order they were made when it does. A
// request made afterwards is answered before the call returns (so also
// every request to a document that loads nothing). Each callback is called
// exactly once, with the problems of the loading, to which the request adds
// its own in a copy:
//
//   problems, output flag 8 clear   html: an empty XHTML document;
//                                   mime: a new, empty message
//   otherwise                       the HTML of the document (laid out as
//                                   the HTML creation does, or the parsed
//                                   content of a raw-HTML document); the
//                                   message with the blocks' and then the
//                                   items' parts, "Subject", the text and
//                                   HTML parts, the extra headers, the
//                                   addresses and the DKIM keys
//
// Preparation and message are those of the service's build (MIME), through
// the same Composition (composition.h): the same document and flags give
// the same message and problems either way. A failure while writing gives
// an empty document (html), and a message without HTML part under force,
// an empty one without (mime); a step of the message's filling that fails
// is left out with its text appended to the problems, and under force the
// other steps still run, without it the filling ends there (see
// MIME::fill). mimeString() writes the signed
// message object; when a key cannot sign, the reason is appended and the
// text is empty, so that no message goes out unsigned while it looks
// signed.
//
// Problems of the loading, in order: the document's link rules that match
// no link, the preparations that failed (those left out), the loads'
// callbacks.
//
// Ownership: copies share the prepared state, and so does every waiting
// request, so a Result may go before its requests are answered. The
// resources are not owned and must outlive the loads. Threads: the loop
// thread of the resources; callbacks run there. Intentionally copyable
// (copies share).

namespace Karvolin {
class Data;
}

namespace Quillmere::Html::Dom {
class Document;
}

namespace Quillmere::Mail {
class Message;
}

namespace Quillmere::Responsive {

class DocumentImplementation;
class Resources;

class Result {
public:
    // Called with the HTML tree and the problems.
    using HtmlCallback = std::function<void(Html::Dom::Document&&, std::list<std::string> const&)>;

    // Called with the composed message and the problems.
    using MimeCallback = std::function<void(std::shared_ptr<Mail::Message> const&, std::list<std::string> const&)>;

    // Called with the MIME text and the problems.
    using TextCallback = std::function<void(std::string&&, std::list<std::string> const&)>;

    // Prepares `document` with the output flags `flags` (see outputflags.h),
    // loading through `resources`. `data` is kept with the prepared state
    // but not read: every template (the blocks, the subject, the text, the
    // extra header fields, the addresses) renders with the document's own
    // data, which is what the document conversions pass. Every failure of a
    // preparation is a problem; nothing is thrown once a load has started.
    // REQUIRES: document is not null; resources outlives the loads.
    Result(std::shared_ptr<DocumentImplementation> const& document, Resources* resources, unsigned flags,
           std::shared_ptr<Karvolin::Data const> const& data);

    Result(Result const&) = default;
    Result& operator=(Result const&) = default;
    virtual ~Result();

    // Whether the last load has called back.
    bool ready() const;

    // Hands the HTML tree and the problems to `callback` (see above).
    void html(HtmlCallback const& callback) const;

    // Hands the composed message and the problems to `callback`.
    void mime(MimeCallback const& callback) const;

    // Hands the message as MIME text (the signed object under the standard
    // capabilities) and the problems to `callback`.
    void mimeString(TextCallback const& callback) const;

private:
    struct Members;

    std::shared_ptr<Members> _members;
};

} // namespace Quillmere::Responsive
