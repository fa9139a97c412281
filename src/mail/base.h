#pragma once

#include "mime/mailbox.h"
#include "mime/object.h"

#include <memory>
#include <string>

// Mail::Base, the base of a mail message: the MIME object that is the
// message, the sender and the subject.
//
// Base() makes a new message and owns its object; the header then begins
// with Message-ID (a new random identifier in angle brackets), Mime-Version
// 1.0 and Date (now, in UTC), in that order. Base(object) wraps a message
// that already exists (one parsed from text, say) without owning it, reads
// its sender and subject and gives it a Message-ID when it has none. The
// object is handed out by object(), which a derived message overrides to
// finish the object first.
//
// The object tree belongs to the base (or, for a message made over an
// existing object, to its caller, who keeps it alive). Neither copyable
// nor movable: users hold a message by pointer. Used by one thread at a
// time.

namespace Quillmere::Mail {

class Base {
public:
    // A new message with its first header fields.
    Base();

    // Wraps `object`, which must outlive the message. The subject is the
    // Subject field with its encoded words decoded into UTF-8 (errors of
    // the decoder pass); the sender the From field read strictly as one
    // mailbox (none when it is missing or does not read; nothing is
    // reported). Without a Message-ID field one is set, as for a new
    // message. REQUIRES: object is not null.
    explicit Base(Mime::Object* object);

    Base(Base const&) = delete;
    Base& operator=(Base const&) = delete;

    // Deletes the object when the message owns it.
    virtual ~Base();

    // The message object; a derived message finishes it first, which may
    // change it (a signed message signs it), hence not const.
    virtual Mime::Object* object() { return _root; }

    // The sender, or null when there is none (or it did not parse).
    Mime::Mailbox const* sender() const { return _from.get(); }

    // The subject in UTF-8; empty until set.
    std::string const& subject() const { return _subject; }

protected:
    // A new Message-ID value: a random identifier in angle brackets, with
    // "@" in the middle so that it has the form of an address.
    static std::string messageId();

    // The object that is the message; never null.
    Mime::Object* _root;

    // The sender, for derived classes that set the From field.
    std::unique_ptr<Mime::Mailbox> _from;

    // The subject, for derived classes that set the Subject field.
    std::string _subject;

private:
    // The object when the message made it, else null.
    std::unique_ptr<Mime::Object> _owned;
};

} // namespace Quillmere::Mail
