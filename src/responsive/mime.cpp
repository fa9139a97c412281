#include "responsive/mime.h"

#include "event/failure.h"
#include "html/document.h"
#include "mail/extdkimkey.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/mailbox.h"
#include "mime/object.h"
#include "responsive/dkimkey.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/mimecreator.h"
#include "responsive/outputflags.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

MIME::MIME() = default;

MIME::MIME(Resources* resources, Document const& document, unsigned flags, Callback const& callback)
{
    // The creator deletes itself when its last hold goes; run() gives up
    // the constructor's hold, so the callback may run before it returns.
    auto* creator = new MIMECreator(resources, *this, document.implementation(), flags,
                                    [this, callback](Errors const& problems) { callback(this, problems); });
    creator->run();
}

// The texts and the held owners go before the message parts, which point
// into them.
MIME::~MIME() = default;

std::string const& MIME::keep(std::string&& text)
{
    return _texts.emplace_back(std::move(text));
}

void MIME::hold(std::shared_ptr<void const> owner, char const* data, size_t size)
{
    _held.push_back({std::move(owner), data, size});
}

bool MIME::keeps(char const* data, size_t size) const
{
    // Compared as addresses of unrelated objects, which only std::less
    // orders.
    auto const within = [data, size](char const* begin, size_t length) {
        std::less<char const*> const before;
        return !before(data, begin) && !before(begin + length, data + size);
    };
    for (std::string const& text : _texts) {
        if (within(text.data(), text.size())) return true;
    }
    for (Held const& held : _held) {
        if (within(held.data, held.size)) return true;
    }
    return false;
}

bool MIME::embed(Mime::ContentID const& id, char const* name, char const* data, unsigned long size, char const* type)
{
    return Mail::Message::embed(id, name, data, size, type);
}

bool MIME::embedShared(Mime::ContentID const& id, char const* name, char const* data, unsigned long size,
                       char const* type, std::shared_ptr<void const> owner)
{
    // A picture the message holds already keeps its part and its bytes.
    if (findEmbedded(id) == nullptr) hold(std::move(owner), data, size);
    return embed(id, name, data, size, type);
}

void MIME::attach(char const* name, char const* data, unsigned long size, char const* type)
{
    Mail::Message::attach(name, data, size, type);
}

void MIME::attachShared(char const* name, char const* data, unsigned long size, char const* type,
                        std::shared_ptr<void const> owner)
{
    hold(std::move(owner), data, size);
    attach(name, data, size, type);
}

void MIME::fill(DocumentImplementation const& document, unsigned flags, Errors& problems,
                Html::Dom::Document const* html)
{
    bool const force = (flags & OutputFlags::lenient) != 0;
    // Runs one step; false when the filling ends there. A field that cannot
    // be written must not take the fields after it, nor the signatures,
    // with it: under force the message goes out, and it must go out with
    // all that could be written.
    auto const step = [&](auto const& run) {
        try {
            run();
            return true;
        } catch (...) {
            problems.append(Event::currentExceptionText());
            return force;
        }
    };
    if (!step([&] { setSubject(document, force); })) return;
    if (!step([&] { setText(document, force); })) return;
    // The DOM is written straight into the HTML part, not into a text that
    // is then kept and handed over.
    if (html != nullptr && !step([&] { Mail::Message::html(*html, (flags & OutputFlags::readable) != 0); })) return;
    if (!step([&] { addHeaders(document, problems); })) return;
    if (!step([&] { addAddresses(document, force, problems); })) return;
    step([&] { addKeys(document, force, problems); });
}

void MIME::setSubject(DocumentImplementation const& document, bool force)
{
    std::string subject = document.settings().subject().process(document.data().get(), force);
    // A refused value throws with the field's name in its text. The subject
    // is the data's text, not header syntax: it must read back as it is.
    _root->header().setText("Subject", subject.c_str());
    _subject = std::move(subject);
    touch();
}

void MIME::setText(DocumentImplementation const& document, bool force)
{
    std::string const& text = keep(document.settings().text().process(document.data().get(), force));
    Mail::Message::text(text.data(), text.size(), false);
}

void MIME::setHtml(std::string&& html)
{
    std::string const& text = keep(std::move(html));
    Mail::Message::html(text.data(), text.size(), false);
}

void MIME::addHeaders(DocumentImplementation const& document, Errors& problems)
{
    auto const fields = document.settings().headerFields(document.data().get(), problems);
    for (auto const& field : fields) {
        _root->header().appendText(field.name.c_str(), field.value.c_str());
        touch();
    }
}

void MIME::addAddresses(DocumentImplementation const& document, bool force, Errors& problems)
{
    DocumentImplementation::ReadOnly const& settings = document.settings();
    Karvolin::Data const* data = document.data().get();
    // An address that does not render or that the grammar refuses is a
    // problem and is not written; the other addresses still are.
    auto render = [&](auto const& address) {
        std::vector<std::string> found;
        std::string text = address.mailbox(data, force, found);
        for (auto& problem : found) problems.append(std::move(problem));
        return text;
    };
    std::string const to = render(settings.to());
    std::string const cc = render(settings.cc());
    std::string const bcc = render(settings.bcc());
    std::string const replyTo = render(settings.replyTo());
    std::string const from = render(settings.from());

    for (auto const& [name, text] : {std::pair<char const*, std::string const*>{"To", &to},
                                     {"Cc", &cc},
                                     {"Bcc", &bcc},
                                     {"Reply-To", &replyTo}}) {
        if (text->empty()) continue;
        _root->header().append(name, text->c_str());
        touch();
    }

    if (from.empty()) return;
    // A message without a sender would go out without "From" as if all
    // were well: a From text that is not exactly one mailbox is a problem.
    try {
        _from = std::make_unique<Mime::Mailbox>(from.data(), from.size(), true);
        _root->header().set("From", from.c_str());
        touch();
    } catch (std::exception const& error) {
        _from.reset();
        problems.append("Address: Unable to use the From address: " + std::string(error.what()));
    }
}

void MIME::addKeys(DocumentImplementation const& document, bool force, Errors& problems)
{
    // Headers relaxed, body simple: the body is sent as written, while
    // relays commonly refold header fields.
    Mime::Canonicalization const canonicalization(false, true);
    for (DkimKey const& key : document.settings().keys()) {
        if (!key.key()) {
            // A signature the document asked for is missing: even under
            // force the caller must learn it.
            std::string reason = key.problem().empty() ? std::string("Wrong DKIM key") : key.problem();
            if (!force) throw std::runtime_error(reason);
            problems.append(std::move(reason));
            continue;
        }
        add(Mail::ExtDkimKey(*key.key(), key.headers(), key.expire(), key.priority(), false, canonicalization));
    }
}

} // namespace Quillmere::Responsive
