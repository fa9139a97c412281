#include "responsive/htmlcreator.h"

#include "html/document.h"
#include "html/nesting.h"
#include "responsive/bodytag.h"
#include "responsive/documentimplementation.h"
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

namespace Quillmere::Responsive {

Html::Dom::Document HTMLCreator::rawPage(DocumentImplementation const& document, bool lenient)
{
    std::string const text = document.rawHtml() ? document.rawHtml()->html()
                                                : document.settings().content().process(document.data().get(), lenient);
    try {
        // Scanned before any tree is built, as libxml2, which alone reads
        // it here, builds it.
        return Html::Dom::Document(text.data(), text.size(), "utf-8", true);
    } catch (Html::Nesting::Refused const& refused) {
        throw std::runtime_error(std::string("HTML: ") + refused.what());
    }
}

Html::Dom::Document HTMLCreator::emptyDocument()
{
    // libxml2 takes the first argument as the system identifier of the
    // document type.
    return Html::Dom::Document("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd", "-//W3C//DTD XHTML 1.0 Strict//EN");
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
