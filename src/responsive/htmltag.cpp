/*
 * Builds the root element, giving it the namespace before it joins the document.
 */
#include "responsive/htmltag.h"

#include "html/document.h"

namespace Quillmere::Responsive {

HtmlTag::HtmlTag(Html::Dom::Document const& document) : Element(document, "html")
{
    attribute("xmlns", xhtml);
    document.append(*this);
}

} // namespace Quillmere::Responsive
