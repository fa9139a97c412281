/*
 * Prepares a message over a MIME object of its own or one passed in, with _root as the one pointer
 * used afterwards. Wrapping may change the caller's header as well as read it.
 */
#include "mail/base.h"

#include "filter/mimeheaderdecode.h"
#include "filter/string.h"
#include "mime/datetime.h"
#include "mime/randomid.h"

#include <ctime>

namespace Quillmere::Mail {

Base::Base() : _root(nullptr), _owned(std::make_unique<Mime::Object>())
{
    // The header declares _root before _owned, so _root is initialised first and can take the
    // pointer only here, once _owned holds the object.
    _root = _owned.get();
    Mime::Header& header = _root->header();
    header.set("Message-ID", messageId().c_str());
    header.set("Mime-Version", "1.0");
    header.set(Mime::DateTime(std::time(nullptr)));
}

Base::Base(Mime::Object* object) : _root(object)
{
    Mime::Header& header = _root->header();
    Mime::Value const& subject = header.get("subject");
    {
        // The decoder writes into the sink, so the sink is declared first and outlives it.
        Filter::String sink(&_subject);
        Filter::MimeHeaderDecode decoder(&sink, "utf-8");
        decoder.append(subject.data(), subject.size(), true);
        decoder.flush();
    }
    if (header.contains("from")) {
        Mime::Value const& from = header.get("from");
        try {
            _from = std::make_unique<Mime::Mailbox>(from.data(), from.size(), true);
        } catch (...) {
            // A sender that does not read is no sender.
        }
    }
    if (!header.contains("message-id")) header.set("Message-ID", messageId().c_str());
}

Base::~Base() = default;

std::string Base::messageId()
{
    return Mime::RandomID().text();
}

} // namespace Quillmere::Mail
