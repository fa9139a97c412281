#include "responsive/composition.h"

#include "event/failure.h"
#include "html/document.h"
#include "responsive/attachment.h"
#include "responsive/documentimplementation.h"
#include "responsive/element.h"
#include "responsive/embeddeditem.h"
#include "responsive/htmlcreator.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "toolbox/budget.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

Composition::Composition(std::shared_ptr<DocumentImplementation> document, unsigned flags)
    : _document(std::move(document)), _flags(flags)
{
}

bool Composition::force() const
{
    return (_flags & OutputFlags::lenient) != 0;
}

void Composition::prepare(Resources* resources, Problem const& problem)
{
    // Nothing may leave once a load has started: the owner's counting would
    // wait for a run() that never comes. Every failure is a problem.
    try {
        for (std::string& text : _document->problems()) problem(std::move(text));
        // A request past its budget or its deadline prepares nothing more
        // (parses no more HTML, starts no more loads): the first look that
        // finds it ended is its one problem here.
        // A raw-HTML document has no blocks to lay out.
        if (_document->responsive()) {
            _blocks.items.reserve(_document->count());
            for (auto const& element : _document->elements()) {
                Toolbox::Budget::checkCurrent();
                _blocks.prepare(*element, resources, _flags, problem);
            }
        }
        if ((_flags & OutputFlags::webVersion) == 0) {
            for (auto const& attachment : _document->attachments().items) {
                Toolbox::Budget::checkCurrent();
                _items.prepare(*attachment, resources, _flags, problem);
            }
        }
        for (auto const& item : _document->embedded().items) {
            Toolbox::Budget::checkCurrent();
            _items.prepare(*item, resources, _flags, problem);
        }
    } catch (...) {
        problem(Event::currentExceptionText());
    }
}

bool Composition::withinBudget(Errors& problems)
{
    try {
        Toolbox::Budget::checkCurrent();
        return true;
    } catch (Toolbox::Budget::Exceeded const& exceeded) {
        problems.append(exceeded.what());
        return false;
    }
}

Html::Dom::Document Composition::html(Errors& problems) const
{
    if (!problems.empty() && !force()) return HTMLCreator::emptyDocument();
    try {
        if (!_document->responsive()) return HTMLCreator::rawPage(*_document, force());
        Html::Dom::Document written = HTMLCreator::emptyDocument();
        bool const complete = HTMLCreator::write(written, *_document, _flags, _blocks.items,
                                                 [&problems](std::string const& text) { problems.append(text); });
        // A block that failed without force: the output is dropped, as for
        // every other problem.
        if (complete) return written;
    } catch (std::runtime_error const& error) {
        problems.append(error);
    }
    return HTMLCreator::emptyDocument();
}

void Composition::compose(MIME& message, Errors& problems) const
{
    if (!problems.empty() && !force()) return;
    Html::Dom::Document const html = this->html(problems);
    if (!problems.empty() && !force()) return;
    if (!withinBudget(problems)) return;
    auto const problem = [&problems](std::string text) { problems.append(std::move(text)); };
    _blocks.parts(message, _flags, problem);
    _items.parts(message, _flags, problem);
    if (!withinBudget(problems)) return;
    // An HTML that could not be written is left out rather than sent as a
    // page without content.
    message.fill(*_document, _flags, problems, html.empty() ? nullptr : &html);
}

} // namespace Quillmere::Responsive
