/*
 * Forwards the calls on a handle to one shared DocumentImplementation. The personalize() and
 * modify() calls build a new implementation from the held one and wrap it in a new handle, so the
 * source stays as it was; the conversions and the rendered fields read the implementation, with
 * its recipient data where there is any. The implementation has to be owned by a shared pointer,
 * since its loading conversions call shared_from_this().
 */
#include "responsive/document.h"

#include "karvolin/data.h"
#include "responsive/documentimplementation.h"
#include "responsive/variables.h"

#include <utility>

namespace Quillmere::Responsive {

Document::Document(JSON::Value const& json) : _implementation(std::make_shared<DocumentImplementation>(json)) {}

Document::Document(std::shared_ptr<DocumentImplementation> implementation) : _implementation(std::move(implementation))
{
}

Document::~Document() = default;

std::shared_ptr<Document> Document::personalize(JSON::Value const& data) const
{
    // Made for this copy alone: the copy takes the variables over instead of
    // copying every binding and modifier of them.
    Variables variables(data);
    // An lvalue cannot bind to the Data&& overload, so without the move the whole set of bindings
    // would be copied. The cast names the base, which is the type that overload takes.
    return personalize(std::move(static_cast<Karvolin::Data&>(variables)));
}

std::shared_ptr<Document> Document::personalize(Karvolin::Data const& data) const
{
    return std::make_shared<Document>(std::make_shared<DocumentImplementation>(*_implementation, data));
}

std::shared_ptr<Document> Document::personalize(Karvolin::Data&& data) const
{
    return std::make_shared<Document>(std::make_shared<DocumentImplementation>(*_implementation, std::move(data)));
}

std::shared_ptr<Document> Document::modify(Modifier& modifier) const
{
    return std::make_shared<Document>(std::make_shared<DocumentImplementation>(*_implementation, modifier));
}

void Document::expand(Resources* resources, std::function<void(Document&&)> const& callback) const
{
    // The callback is captured by value: a load may finish after this call has returned, when the
    // caller's reference may no longer be valid.
    _implementation->expand(resources, [callback](std::shared_ptr<DocumentImplementation>&& expanded) {
        callback(Document(std::move(expanded)));
    });
}

Document Document::expand(Restrictions const& restrictions) const
{
    return Document(_implementation->expand(restrictions));
}

JSON::Value Document::json() const
{
    return _implementation->json();
}

void Document::html(Resources* resources,
                    std::function<void(std::string&&, std::list<std::string> const&)> const& callback,
                    unsigned flags) const
{
    _implementation->html(resources, callback, flags);
}

void Document::mime(Resources* resources,
                    std::function<void(std::shared_ptr<Mail::Message> const&, std::list<std::string> const&)> const&
                        callback,
                    unsigned flags) const
{
    _implementation->mime(resources, callback, flags);
}

void Document::mimeString(Resources* resources,
                          std::function<void(std::string&&, std::list<std::string> const&)> const& callback,
                          unsigned flags) const
{
    _implementation->mimeString(resources, callback, flags);
}

std::string Document::html(Restrictions const& restrictions, unsigned flags) const
{
    return _implementation->html(restrictions, flags);
}

std::shared_ptr<Mail::Message> Document::mime(Restrictions const& restrictions, unsigned flags) const
{
    return _implementation->mime(restrictions, flags);
}

std::string Document::mimeString(Restrictions const& restrictions, unsigned flags) const
{
    return _implementation->mimeString(restrictions, flags);
}

JSON::Value const& Document::xHeaders() const
{
    // Personalised and modified copies share the settings of their source, so this is the same
    // value for them, with no recipient data rendered into it.
    return _implementation->settings().xHeaders();
}

std::string const& Document::name() const
{
    return _implementation->settings().name();
}

Version const& Document::version() const
{
    return _implementation->version();
}

size_t Document::count() const
{
    return _implementation->count();
}

size_t Document::count(char const* type) const
{
    return _implementation->count(type);
}

std::string Document::subject() const
{
    // The data pointer is null until the document is personalised; false lets a template failure
    // out as an exception.
    return _implementation->settings().subject().process(_implementation->data().get(), false);
}

std::string Document::text() const
{
    return _implementation->settings().text().process(_implementation->data().get(), false);
}

std::string Document::fromAddress() const
{
    // Here true tolerates a failure, so this can give a text where from() on the same document
    // throws.
    return _implementation->settings().from().address().process(_implementation->data().get(), true);
}

std::string Document::from() const
{
    return _implementation->settings().from().mailbox(_implementation->data().get(), false);
}

} // namespace Quillmere::Responsive
