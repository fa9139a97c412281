#include "responsive/htmlcreator.h"

#include "event/failure.h"
#include "html/document.h"
#include "html/nesting.h"
#include "responsive/bodytag.h"
#include "responsive/documentimplementation.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/headtag.h"
#include "responsive/htmltag.h"
#include "responsive/maintabletag.h"
#include "responsive/outputflags.h"
#include "responsive/rawhtml.h"
#include "responsive/stylesheet.h"
#include "responsive/tracking.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmere::Responsive {

HTMLCreator::HTMLCreator(Resources* resources, Html::Dom::Document& html,
                         std::shared_ptr<DocumentImplementation> document, unsigned flags, Completion completion)
    : WrappedResources(resources, std::move(completion)), _html(&html), _document(std::move(document)), _flags(flags)
{
    // Nothing may leave the constructor once a load has started: the load
    // would call back into a creator that never was. Every failure is a
    // problem.
    for (std::string& problem : _document->problems()) errors().append(std::move(problem));
    if (_document->responsive()) {
        for (auto const& element : _document->elements()) {
            _generators.prepare(*element, this, flags, [this](std::string text) { errors().append(std::move(text)); });
        }
        return;
    }
    try {
        *_html = rawPage(*_document, (flags & OutputFlags::lenient) != 0);
    } catch (...) {
        errors().append(Event::currentExceptionText());
    }
}

HTMLCreator::~HTMLCreator() = default;

Html::Dom::Document HTMLCreator::rawPage(DocumentImplementation const& document, bool lenient)
{
    std::string const text = document.rawHtml() ? document.rawHtml()->html()
                                                : document.settings().content().process(document.data().get(), lenient);
    std::string const problem = Html::Nesting::check(text);
    if (!problem.empty()) throw std::runtime_error("HTML: " + problem);
    return Html::Dom::Document(text.data(), text.size(), "utf-8", true);
}

Html::Dom::Document HTMLCreator::emptyDocument()
{
    // libxml2 takes the first argument as the system identifier of the
    // document type.
    return Html::Dom::Document("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd", "-//W3C//DTD XHTML 1.0 Strict//EN");
}

void HTMLCreator::finalize()
{
    if (!_document->responsive()) return;
    if (!errors().empty() && (_flags & OutputFlags::lenient) == 0) return;
    write(*_html, *_document, _flags, _generators.items,
          [this](std::string const& problem) { errors().append(problem); });
}

bool HTMLCreator::write(Html::Dom::Document& html, DocumentImplementation const& document, unsigned flags,
                        std::vector<std::shared_ptr<Generator const>> const& generators, Problem const& problem)
{
    DocumentImplementation::ReadOnly const& settings = document.settings();
    Version const& version = document.version();
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    Stylesheet const& stylesheets = Stylesheet::instance();
    {
        // Every handle that styles a node writes its style back when it
        // goes, so all of them are gone before the stylesheet is inlined.
        HtmlTag root(html);
        HeadTag(root, settings.subject().process(document.data().get(), lenient), version, flags, stylesheets);
        BodyTag body(root);
        settings.background().css(body);
        settings.font().css(body);
        settings.properties().attributes(body);
        settings.properties().css(body);
        {
            MainTableTag table(body, settings.contentProperties(), settings.background(), settings.contentBackground());
            settings.contentProperties().attributes(table);
            settings.contentProperties().css(table);
            settings.contentBackground().css(table);
            table.css("padding", "0px");
            bool const complete = table.write(generators, flags, problem);
            // Without flag 8 the output is dropped anyway; the failing block
            // has taken its rows out again.
            if (!complete && !lenient) return false;
        }
        Tracking const& tracking = document.tracking();
        if ((flags & OutputFlags::embed) != 0 || tracking.force() || document.images() == 0) tracking.store(body);
    }
    if ((flags & OutputFlags::notInlined) == 0) stylesheets.version(version).inlinize(html);
    return true;
}

} // namespace Quillmere::Responsive
