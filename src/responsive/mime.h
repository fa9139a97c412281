#pragma once

#include "mail/message.h"
#include "responsive/errors.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

// The finished e-mail of one document: a Mail::Message that the document
// engine fills. MIME(resources, document, flags, callback) starts the
// asynchronous build (a MIMECreator, see mimecreator.h); the callback gets
// this message and the problems met on the way, exactly once, possibly
// before the constructor returns (when nothing needs loading the whole
// build runs inside it). A caller that must block converts through the
// document instead (Document::mime with Restrictions), which runs the same
// composition on a private loop.
//
// The generators see the message through embedShared(), attachShared(),
// keep(), embed() and attach(): pictures and files go in as the very bytes
// that were loaded or read from the document, and the message holds what
// owns them (a Resource, the document's raw content) for as long as it
// lives, so no picture is copied; the mail composer holds one part per
// Content-ID however many slots show the picture. The text body is kept
// and handed to the message without copying; the HTML that fill() sets is
// written from its DOM straight into the message (Mail::Message::html(dom,
// format)).
//
// fill() writes the envelope and the rest the document asks for (subject,
// text, extra header fields, addresses, keys); it is the last step of the
// one composition (composition.h) that both ways to a message share, the
// build here and a prepared document (Result), so that both give the same
// message under one failure rule.
//
// Signing: nothing is signed while the message is built; object() signs
// with the document's keys when the message is fetched (see Mail::Message),
// and throws when a key cannot sign.
//
// Ownership: the message owns every text it keeps and shares the owners it
// holds; keeping or holding more never moves the bytes already kept. The
// bytes of a held owner are read where they are: the owner must not change
// them while it lives (Resource and RawContent are immutable). The texts
// and the held owners go when the message goes, before its parts that
// point into them. The caller of the asynchronous constructor owns
// the message and must not destroy it before the callback has run; the
// callback may destroy it. Threads: the loop that runs the resources. Not
// copyable.

namespace Quillmere::Html::Dom {
class Document;
}

namespace Quillmere::Mime {
class ContentID;
}

namespace Quillmere::Responsive {

class Document;
class DocumentImplementation;
class Resources;

class MIME : public Mail::Message {
public:
    // Called once, with the message and the problems of its build.
    using Callback = std::function<void(MIME*, Errors const&)>;

    // A new, empty message with no build attached.
    MIME();

    // Starts the build of `document` with the build flags `flags` (see
    // outputflags.h), loading through `resources`.
    // REQUIRES: resources outlives the build; callback is not empty.
    MIME(Resources* resources, Document const& document, unsigned flags, Callback const& callback);

    MIME(MIME const&) = delete;
    MIME& operator=(MIME const&) = delete;
    ~MIME() override;

    // Keeps `text` itself (moved in) and answers it.
    std::string const& keep(std::string&& text);

    // Holds `owner` (shared, nothing copied) for the life of the message, as
    // what keeps the `size` bytes at `data` valid, so that parts may point
    // at them. REQUIRES: owner owns those bytes and leaves them unchanged
    // while it lives.
    void hold(std::shared_ptr<void const> owner, char const* data, size_t size);

    // Whether the `size` bytes at `data` lie within a text the message keeps
    // or the bytes of an owner it holds: bytes a part may point at.
    bool keeps(char const* data, size_t size) const;

    // Adds `size` bytes at `data` as an inline picture of the message's
    // related level under the Content-ID `id`, with the file name `name`
    // (none when null) and the content type `type` (detected from the bytes
    // when null). The bytes are not copied. Returns whether an image source
    // of the HTML now points at it. Throws as Mail::Message::embed. A
    // Content-ID the message holds already adds no part (see
    // Mail::Message::embed): the picture that came first stays.
    // REQUIRES: the bytes live as long as the message (keep() or hold()
    // them), unless the message holds `id` already (its bytes are not read
    // then).
    virtual bool embed(Mime::ContentID const& id, char const* name, char const* data, unsigned long size,
                       char const* type);

    // embed() for bytes that `owner` keeps valid (a loaded Resource, a
    // document's raw content): a picture under a new Content-ID is embedded
    // as those very bytes, and the message holds `owner` (see hold()); for a
    // Content-ID the message holds already nothing is held, since its part
    // stays as it is, and embed() gets the bytes, which it does not read
    // then. Returns and throws as embed() (the owner stays held when it
    // throws). REQUIRES: as hold().
    bool embedShared(Mime::ContentID const& id, char const* name, char const* data, unsigned long size,
                     char const* type, std::shared_ptr<void const> owner);

    // Adds `size` bytes at `data` as an attachment of the message's mixed
    // level with the file name `name` (empty when null) and the content type
    // `type` (detected from the bytes when null). The bytes are not copied.
    // Throws std::runtime_error for a type text that does not parse; the
    // file is not added then.
    // REQUIRES: the bytes live as long as the message (keep() or hold()
    // them).
    virtual void attach(char const* name, char const* data, unsigned long size, char const* type);

    // attach() for bytes that `owner` keeps valid: the file is those very
    // bytes, and the message holds `owner` (see hold()). Throws as attach()
    // (the owner stays held then). REQUIRES: as hold().
    void attachShared(char const* name, char const* data, unsigned long size, char const* type,
                      std::shared_ptr<void const> owner);

    // The texts kept, oldest first.
    std::list<std::string> const& texts() const { return _texts; }

    // ---- Filling from a document (the final steps of a build) ----

    // Keeps `html` and sets it as the HTML part.
    void setHtml(std::string&& html);

    // Fills the message from `document` for its recipient, under the output
    // flags `flags` (force is 8, see outputflags.h), in this order: the
    // subject, the text version, the HTML part written from `html` (when
    // not null; readable under flag 1), the extra header fields, the
    // addresses and the keys (see the steps below). Every problem is
    // appended to `problems`, in the order met. Each step fails on its own:
    // what it could not write is left out and reported. With force the
    // steps after a failed one still run, so the message lacks only what
    // failed and is still signed; without force a step that fails ends the
    // filling (what was set before stays), as the build fails with its
    // problem anyway. Raises nothing but std::bad_alloc.
    void fill(DocumentImplementation const& document, unsigned flags, Errors& problems,
              Html::Dom::Document const* html = nullptr);

private:
    // The steps of fill(). A step throws for the failure that fails it, and
    // appends to `problems` what it only leaves out. `force` tolerates
    // failing templates.

    // Renders the subject, sets the "Subject" field and the message's
    // subject. Throws "Personalization: ..." for a failing template without
    // force, and the header's text, which names the field, for a text the
    // header refuses (a line break that is not a fold); nothing is set then.
    void setSubject(DocumentImplementation const& document, bool force);

    // Renders the text version and sets it as the text part. Throws as
    // setSubject() for a failing template.
    void setText(DocumentImplementation const& document, bool force);

    // Appends the document's extra header fields, rendered with failures
    // tolerated; a field that fails its checks (see
    // DocumentSettings::headerFields) is a problem appended to `problems`
    // and is not written.
    void addHeaders(DocumentImplementation const& document, Errors& problems);

    // Renders "to", "cc", "bcc", "replyTo" and "from" and appends "To",
    // "Cc", "Bcc" and "Reply-To" for those not empty; a non-empty "from"
    // that is exactly one mailbox becomes the sender and the "From" field.
    // A "from" that is not one mailbox, and an address that cannot be
    // written (a template that fails without force included), are problems
    // appended to `problems`; the other addresses are still written.
    void addAddresses(DocumentImplementation const& document, bool force, Errors& problems);

    // Adds a copy of every signing key of the document, in falling
    // priority. A key entry that cannot sign (a selector or domain with a
    // line break or NUL, a key that does not read, ...) is not added: with
    // force its reason (the entry's problem(), else "Wrong DKIM key") is
    // appended to `problems` and the other keys are still added; without
    // force the reason is thrown and the keys after it are not added.
    void addKeys(DocumentImplementation const& document, bool force, Errors& problems);

    // An owner held by the message, and the bytes it keeps valid.
    struct Held {
        std::shared_ptr<void const> owner;
        char const* data;
        size_t size;
    };

    std::list<std::string> _texts;
    std::vector<Held> _held;
};

} // namespace Quillmere::Responsive
