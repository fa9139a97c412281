#include "responsive/mimecreator.h"

#include "event/failure.h"
#include "responsive/attachment.h"
#include "responsive/documentimplementation.h"
#include "responsive/embeddeditem.h"
#include "responsive/exthtmlcreator.h"
#include "responsive/generator.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"

#include <string>
#include <utility>

namespace Quillmere::Responsive {

MIMECreator::MIMECreator(Resources* resources, MIME& message, std::shared_ptr<DocumentImplementation> document,
                         unsigned flags, Completion completion)
    : WrappedResources(resources, std::move(completion)),
      _message(&message),
      _html(HTMLCreator::emptyDocument()),
      _document(std::move(document)),
      _flags(flags)
{
    // The HTML's hold, given up by htmlready().
    hold();
    // The HTML creator loads through the inner resources: its loads are
    // counted on it, and it reports once, when they are done.
    auto* html = new ExtHTMLCreator(inner(), _html, _document, flags, message,
                                    [this](Errors const& errors) { htmlready(errors); });
    start((flags & OutputFlags::webVersion) == 0);
    html->run();
}

MIMECreator::~MIMECreator() = default;

void MIMECreator::start(bool attachments)
{
    // Nothing may leave the constructor once a load has started; every
    // failure of a preparation is a problem and the walk goes on.
    auto const problem = [this](std::string text) { errors().append(std::move(text)); };
    _document->traverse([&](EmbeddedItem const& item) { _generators.prepare(item, this, _flags, problem); });
    if (attachments) {
        _document->traverse([&](Attachment const& item) { _generators.prepare(item, this, _flags, problem); });
    }
}

void MIMECreator::htmlready(Errors const& errors)
{
    try {
        if (!_html.empty()) _message->setHtml(_html.html((_flags & OutputFlags::readable) != 0));
    } catch (...) {
        this->errors().append(Event::currentExceptionText());
    }
    for (auto const& text : errors.messages) this->errors().append(text);
    release();
}

void MIMECreator::finalize()
{
    bool const force = (_flags & OutputFlags::lenient) != 0;
    if (!errors().empty() && !force) return;
    _generators.parts(*_message, _flags, [this](std::string text) { errors().append(std::move(text)); });
    // The HTML is in already (htmlready()).
    _message->fill(*_document, _flags, errors());
}

} // namespace Quillmere::Responsive
